#include "programfile.h"

#include "gpx.h"
#include "requestlimits.h"
#include "trainprogram.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {
QString number(double v)
{
    return QString::number(v, 'g', 4);
}

QString machineHeld(const char *what, double value, double held, const char *unit)
{
    return QString::fromLatin1(what) + QStringLiteral(" ") + number(value) + QString::fromLatin1(unit) +
           QStringLiteral(" held to the machine's ") + number(held) + QString::fromLatin1(unit);
}

// Notes joined; either may be empty.
QString both(const QString &a, const QString &b)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    return a + QStringLiteral("; ") + b;
}

QString rowName(int index)
{
    return QStringLiteral("row ") + QString::number(index + 1);
}

void readProgram(programfile &file, const std::atomic_bool *cancel)
{
    QString error;
    const QList<trainrow> rows = trainprogram::loadRows(file.filename, &error, cancel);
    if (!error.isEmpty()) {
        file.error = error;
        return;
    }
    for (int i = 0; i < rows.size(); ++i) {
        const trainrow &r = rows.at(i);
        QString why = requestlimits::speedImpossible(r.speed);
        if (why.isEmpty())
            why = requestlimits::inclineImpossible(r.inclination);
        if (!why.isEmpty()) {
            file.error = rowName(i) + QStringLiteral(": ") + why;
            return;
        }
    }
    file.rows = rows;
}

void readTrack(programfile &file, const std::atomic_bool *cancel, QStringList &heldSlopes)
{
    gpx track;
    const QList<gpx_altitude_point_for_treadmill> minutes = track.open(file.filename, cancel);
    if (!track.error.isEmpty()) {
        file.error = track.error;
        return;
    }
    QList<trainrow> rows;
    for (int i = 0; i < minutes.size(); ++i) {
        const gpx_altitude_point_for_treadmill &p = minutes.at(i);
        const QString where =
            rowName(i) + QStringLiteral(" (minute ") + QString::number(i + 1) + QStringLiteral(" of the track): ");
        // Faster than any belt: not a run (a ride in a car, a jump in the recording).
        const QString why = requestlimits::speedImpossible(double(p.speed));
        if (!why.isEmpty()) {
            file.error = where + why;
            return;
        }
        trainrow row;
        row.duration = QTime(0, 0, 0).addSecs(static_cast<int>(p.seconds));
        row.speed = static_cast<double>(p.speed);
        row.inclination = static_cast<double>(p.inclination);
        row.forcespeed = true;
        if (!std::isfinite(row.inclination)) {
            file.error = where + requestlimits::inclineImpossible(row.inclination);
            return;
        }
        QString note;
        if (!requestlimits::inclinePossible(row.inclination)) {
            const double held =
                std::clamp(row.inclination, requestlimits::machineMinIncline, requestlimits::machineMaxIncline);
            note = machineHeld("inclination", row.inclination, held, " %");
            row.inclination = held;
        }
        heldSlopes << note;
        rows << row;
    }
    file.rows = rows;
}
} // namespace

programfile::kind programfile::kindOf(const QString &filename)
{
    if (filename.endsWith(QStringLiteral("xml"), Qt::CaseInsensitive))
        return Program;
    if (filename.endsWith(QStringLiteral("gpx"), Qt::CaseInsensitive))
        return Track;
    return None;
}

programfile programfile::read(const QString &filename, kind type, const requestlimits &limits,
                              const std::atomic_bool *cancel)
{
    programfile file;
    file.filename = filename;
    file.type = type;
    const QFileInfo info(filename);
    file.readable = info.isFile() && info.isReadable();
    QStringList heldSlopes;
    if (type == Program)
        readProgram(file, cancel);
    else if (type == Track)
        readTrack(file, cancel, heldSlopes);
    if (cancel && cancel->load()) {
        file.cancelled = true;
        file.rows.clear();
        return file;
    }
    if (!file.error.isEmpty()) {
        file.rows.clear();
        return file;
    }
    for (int i = 0; i < file.rows.size(); ++i) {
        file.speedNotes << speedNote(file.rows.at(i), limits);
        file.inclinationNotes << both(heldSlopes.value(i), inclinationNote(file.rows.at(i), limits));
    }
    return file;
}

QString programfile::speedNote(const trainrow &row, const requestlimits &limits)
{
    // A row that only sets the inclination sends no speed.
    if (!row.forcespeed || !std::isfinite(row.speed))
        return QString();
    QString note;
    const double kept = requestlimits::machineSpeed(row.speed, note);
    if (!note.isEmpty())
        return machineHeld("speed", row.speed, kept, " km/h");
    const QString held = limits.speedHeldNote(row.speed);
    return held.isEmpty() ? QString() : QStringLiteral("speed ") + number(row.speed) + QStringLiteral(" km/h ") + held;
}

QString programfile::inclinationNote(const trainrow &row, const requestlimits &limits)
{
    if (!std::isfinite(row.inclination))
        return QString();
    QString note;
    const double kept = requestlimits::machineIncline(row.inclination, note);
    if (!note.isEmpty())
        return machineHeld("inclination", row.inclination, kept, " %");
    const QString held = limits.inclineHeldNote(row.inclination);
    return held.isEmpty() ? QString()
                          : QStringLiteral("inclination ") + number(row.inclination) + QStringLiteral(" % ") + held;
}

QString programfile::summary(const QStringList &speedNotes, const QStringList &inclinationNotes)
{
    const int rows = std::max(speedNotes.size(), inclinationNotes.size());
    QStringList notes;
    int held = 0;
    for (int i = 0; i < rows; ++i) {
        const QString note = both(speedNotes.value(i), inclinationNotes.value(i));
        if (note.isEmpty())
            continue;
        ++held;
        if (notes.size() < 3)
            notes << rowName(i) + QStringLiteral(" ") + note;
    }
    if (held == 0)
        return QString();
    QString text = QString::number(held) + QStringLiteral(" of ") + QString::number(rows) +
                   (rows == 1 ? QStringLiteral(" row held: ") : QStringLiteral(" rows held: ")) +
                   notes.join(QStringLiteral(", "));
    if (held > notes.size())
        text += QStringLiteral(", and ") + QString::number(held - notes.size()) + QStringLiteral(" more");
    return text;
}
