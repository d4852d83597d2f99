#include "trainprogram.h"

#include "bluetoothdevice.h"
#include "deviceprovider.h"
#include "programfile.h"
#include "requestlimits.h"
#include "xmlinput.h"

#include <QDebug>
#include <QMetaMethod>
#include <QPointer>
#include <QSaveFile>
#include <QXmlStreamWriter>

#include <cmath>

namespace {
void logLine(const QString &line)
{
    qDebug().noquote() << line;
}

// A row's targets held into the machine's range (a value typed into the table, or scaled by the
// difficulty) and to the user's limits, said in the log when they were.
trainrow limited(trainrow r, const requestlimits &limits)
{
    QString held;
    if (r.forcespeed) {
        r.speed = requestlimits::machineSpeed(r.speed, held);
        if (!held.isEmpty())
            logLine(QStringLiteral("trainprogram ") + held);
        held.clear();
        r.speed = limits.speed(r.speed, held);
        if (!held.isEmpty())
            logLine(QStringLiteral("trainprogram ") + held);
        held.clear();
    }
    r.inclination = requestlimits::machineIncline(r.inclination, held);
    if (!held.isEmpty())
        logLine(QStringLiteral("trainprogram ") + held);
    held.clear();
    r.inclination = limits.incline(r.inclination, held);
    if (!held.isEmpty())
        logLine(QStringLiteral("trainprogram ") + held);
    return r;
}

// "trainprogram row 2 of 10 begins: 00:05:00 at 10 km/h, 2 %", with the targets as sent.
void logRowBegins(int index, int count, const trainrow &r)
{
    QString targets;
    if (r.forcespeed && r.speed != 0)
        targets = QString::number(r.speed, 'g', 6) + QStringLiteral(" km/h, ");
    logLine(QStringLiteral("trainprogram row ") + QString::number(index + 1) + QStringLiteral(" of ") +
            QString::number(count) + QStringLiteral(" begins: ") +
            QTime(0, 0).addSecs(r.seconds()).toString(QStringLiteral("hh:mm:ss")) + QStringLiteral(" at ") + targets +
            QString::number(r.inclination, 'g', 6) + QStringLiteral(" %"));
}

// A row's number: missing, it is 0; present, it must be a finite number, else the file is refused
// (a program the user wrote never means 0 by "nan" or "fast").
bool readNumber(const QXmlStreamAttributes &atts, const QString &name, double &value, QString &error)
{
    if (!atts.hasAttribute(name)) {
        value = 0;
        return true;
    }
    const QStringRef text = atts.value(name);
    bool ok = false;
    value = text.toDouble(&ok);
    if (ok && std::isfinite(value))
        return true;
    error = name + QStringLiteral(" \"") + text.left(32).toString() +
            (text.size() > 32 ? QStringLiteral("...") : QString()) + QStringLiteral("\" is not a number");
    return false;
}

// "hh:mm:ss" as QTime::fromString reads it. Written-out durations take the direct road, which
// is many times faster than the general parser and matters for long programs; anything else
// goes to the general parser so that odd text reads exactly as it always did.
QTime readDuration(const QStringRef &text)
{
    const auto digit = [&](int i) { return text.at(i).unicode() >= '0' && text.at(i).unicode() <= '9'; };
    if (text.size() == 8 && digit(0) && digit(1) && text.at(2) == QLatin1Char(':') && digit(3) && digit(4) &&
        text.at(5) == QLatin1Char(':') && digit(6) && digit(7)) {
        const auto two = [&](int i) { return (text.at(i).unicode() - '0') * 10 + (text.at(i + 1).unicode() - '0'); };
        const int h = two(0);
        const int m = two(3);
        const int sec = two(6);
        return h < 24 && m < 60 && sec < 60 ? QTime(h, m, sec) : QTime();
    }
    return QTime::fromString(text.toString(), QStringLiteral("hh:mm:ss"));
}
} // namespace

trainprogram::trainprogram(const QList<trainrow> &rows, deviceprovider *manager)
    : rows(rows), baseRows(rows), manager(manager)
{
    connect(&timer, &QTimer::timeout, this, &trainprogram::scheduler);
    timer.start(1000);
}

requestlimits trainprogram::limitsNow() const
{
    return manager ? manager->limits() : requestlimits();
}

void trainprogram::restart()
{
    tickCount = 0;
    elapsedSeconds = 0;
    rowTickCount = 0;
    rowElapsedSeconds = 0;
    currentRow = 0;
    ended = false;
    started = true;
}

void trainprogram::onTapeStarted()
{
    if (!ended)
        started = true;
}

void trainprogram::scheduler()
{
    if (rows.isEmpty() || !started || !enabled || !manager)
        return;
    // Rows are public and may be replaced under a running program; never index past them.
    if (currentRow >= static_cast<uint32_t>(rows.size()))
        return;
    bluetoothdevice *dev = manager->device();
    if (!dev || dev->currentSpeed() <= 0)
        return;

    const bool firstTick = tickCount == 0 && currentRow == 0;
    ++tickCount;
    elapsedSeconds = tickCount;
    ++rowTickCount;
    rowElapsedSeconds = rowTickCount;

    // Rows are copied before their signals go out, and checked again after: a driver's slot may
    // run a nested event loop in which the user interface rewrites the rows or drops the program.
    QPointer<trainprogram> alive(this);
    if (firstTick) {
        const trainrow r = limited(rows.at(0), limitsNow());
        logRowBegins(0, rows.size(), r);
        if (r.forcespeed && r.speed != 0) {
            logLine(QStringLiteral("trainprogram change speed") + QString::number(r.speed, 'g', 6));
            emit changeSpeedAndInclination(r.speed, r.inclination);
        } else {
            logLine(QStringLiteral("trainprogram change inclination") + QString::number(r.inclination, 'g', 6));
            emit changeInclination(r.inclination);
        }
        if (!alive || currentRow >= static_cast<uint32_t>(rows.size()))
            return;
    }

    const uint32_t length = static_cast<uint32_t>(rows.at(static_cast<int>(currentRow)).seconds());
    const uint32_t nextLength = currentRow + 1 < static_cast<uint32_t>(rows.size())
                                    ? static_cast<uint32_t>(rows.at(static_cast<int>(currentRow) + 1).seconds())
                                    : 0;

    logLine(QStringLiteral("trainprogram elapsed current row") + QString::number(rowElapsedSeconds) +
            QStringLiteral("current row len") + QString::number(length));

    if (length == 0 || rowElapsedSeconds < length)
        return;

    if (nextLength != 0) {
        ++currentRow;
        rowTickCount = 0;
        rowElapsedSeconds = 0;
        const trainrow r = limited(rows.at(static_cast<int>(currentRow)), limitsNow());
        logRowBegins(static_cast<int>(currentRow), rows.size(), r);
        if (r.forcespeed && r.speed != 0) {
            logLine(QStringLiteral("trainprogram change speed") + QString::number(r.speed, 'g', 6));
            emit changeSpeedAndInclination(r.speed, r.inclination);
            if (!alive)
                return;
        }
        logLine(QStringLiteral("trainprogram change inclination") + QString::number(r.inclination, 'g', 6));
        emit changeInclination(r.inclination);
    } else {
        logLine(QStringLiteral("trainprogram ends!"));
        started = false;
        ended = true;
        emit stop();
    }
}

QTime trainprogram::totalElapsedTime() const
{
    return QTime(0, 0, 0).addSecs(static_cast<int>(elapsedSeconds % 86400));
}

QTime trainprogram::currentRowElapsedTime() const
{
    return QTime(0, 0, 0).addSecs(static_cast<int>(rowElapsedSeconds % 86400));
}

QTime trainprogram::duration() const
{
    QTime total(0, 0, 0);
    for (const trainrow &r : rows)
        total = total.addSecs(r.seconds());
    return total;
}

double trainprogram::totalDistance() const
{
    double km = 0;
    for (const trainrow &r : rows) {
        const int length = r.seconds();
        if (length == 0)
            continue;
        if (!r.forcespeed)
            return -1;
        km += r.speed / 3600.0 * length;
    }
    return km;
}

void trainprogram::save(const QString &filename)
{
    // Written aside and renamed over the old file, so a crash or a full disk never leaves a
    // half-written program where a good one was.
    QSaveFile output(filename);
    output.setDirectWriteFallback(true);
    if (!output.open(QIODevice::WriteOnly))
        return;
    QXmlStreamWriter stream(&output);
    stream.setAutoFormatting(true);
    stream.setAutoFormattingIndent(4);
    stream.writeStartDocument();
    stream.writeStartElement(QStringLiteral("rows"));
    for (const trainrow &r : rows) {
        stream.writeStartElement(QStringLiteral("row"));
        stream.writeAttribute(QStringLiteral("duration"), r.duration.toString(QStringLiteral("hh:mm:ss")));
        stream.writeAttribute(QStringLiteral("speed"), QString::number(r.speed, 'g', 6));
        stream.writeAttribute(QStringLiteral("inclination"), QString::number(r.inclination, 'g', 6));
        stream.writeAttribute(QStringLiteral("forcespeed"), r.forcespeed ? QStringLiteral("1") : QStringLiteral("0"));
        stream.writeEndElement();
    }
    stream.writeEndElement();
    stream.writeEndDocument();
    output.commit();
}

QList<trainrow> trainprogram::loadRows(const QString &filename, QString *error, const std::atomic_bool *cancel)
{
    QList<trainrow> list;
    // With namespaces, as the reader always read programs: a declaration is no attribute.
    xmlinput input(filename, {maxBytes, maxDepth, QStringLiteral("a program"), true}, cancel);
    for (QXmlStreamReader::TokenType token = input.next();
         token != QXmlStreamReader::Invalid && token != QXmlStreamReader::EndDocument; token = input.next()) {
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes atts = input.stream().attributes();
        // Any element with attributes is a row, whatever its name or nesting.
        if (atts.isEmpty())
            continue;
        if (list.size() >= maxRows) {
            input.refuse(
                input.limitText(QStringLiteral("more than ") + QString::number(maxRows) + QStringLiteral(" rows")));
            break;
        }
        trainrow row;
        row.duration = readDuration(atts.value(QStringLiteral("duration")));
        QString bad;
        if (!readNumber(atts, QStringLiteral("speed"), row.speed, bad) ||
            !readNumber(atts, QStringLiteral("inclination"), row.inclination, bad)) {
            input.refuse(QStringLiteral("row ") + QString::number(list.size() + 1) + QStringLiteral(": ") + bad);
            break;
        }
        bool ok = false;
        const int force = atts.value(QStringLiteral("forcespeed")).toInt(&ok, 10);
        row.forcespeed = ok && force != 0;
        list.append(row);
    }
    if (error)
        *error = input.refusal();
    if (!input.refusal().isEmpty() || input.cancelled())
        list.clear();
    return list;
}

trainprogram *trainprogram::load(const QString &filename, deviceprovider *manager, QString *error)
{
    const programfile file =
        programfile::read(filename, programfile::Program, manager ? manager->limits() : requestlimits());
    if (error)
        *error = file.error;
    return file.error.isEmpty() ? new trainprogram(file.rows, manager) : nullptr;
}

trainprogram *trainprogram::open(const QString &filename, deviceprovider *manager, QString *error)
{
    const programfile::kind kind = programfile::kindOf(filename);
    if (kind == programfile::None)
        return nullptr;
    const programfile file = programfile::read(filename, kind, manager ? manager->limits() : requestlimits());
    if (error)
        *error = file.error;
    return file.error.isEmpty() ? new trainprogram(file.rows, manager) : nullptr;
}

void trainprogram::trainProgramSignals()
{
    bluetoothdevice *dev = manager ? manager->device() : nullptr;
    if (!dev) {
        logLine(QStringLiteral("trainProgram NOT associated to a device"));
        return;
    }

    struct pair
    {
        QObject *sender;
        const char *signal;
        QObject *receiver;
        const char *slot;
    };
    const pair pairs[] = {
        {this, "start()", dev, "start()"},
        {this, "stop()", dev, "stop()"},
        {this, "changeSpeed(double)", dev, "changeSpeed(double)"},
        {this, "changeInclination(double)", dev, "changeInclination(double)"},
        {this, "changeSpeedAndInclination(double,double)", dev, "changeSpeedAndInclination(double,double)"},
        {dev, "tapeStarted()", this, "onTapeStarted()"},
        {dev, "bikeStarted()", this, "onTapeStarted()"},
    };
    for (const pair &p : pairs) {
        // Looked up first: a connection by name to a missing end would only print a warning, and
        // each family lacks some of these (a bike has no speed slots, a treadmill no bikeStarted).
        const int signalIndex = p.sender->metaObject()->indexOfSignal(p.signal);
        const int slotIndex = p.receiver->metaObject()->indexOfSlot(p.slot);
        if (signalIndex < 0 || slotIndex < 0)
            continue;
        const QMetaMethod signal = p.sender->metaObject()->method(signalIndex);
        const QMetaMethod slot = p.receiver->metaObject()->method(slotIndex);
        QObject::disconnect(p.sender, signal, p.receiver, slot);
        QObject::connect(p.sender, signal, p.receiver, slot);
    }
    logLine(QStringLiteral("trainProgram associated to a device"));
}
