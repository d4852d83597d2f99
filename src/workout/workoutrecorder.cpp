#include "workoutrecorder.h"

#include "bike.h"
#include "bluetoothdevice.h"
#include "deviceprovider.h"
#include "diskfile.h"
#include "fitencoder.h"
#include "tcxwriter.h"
#include "treadmill.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

namespace {
// The rider's weight the treadmill's power is estimated with, as the dashboard does.
constexpr double treadmillWeightKg = 75;

bool saveTcx(const QString &path, const workout &w, QString *error)
{
    diskfile file(path);
    const bool ok = file.open() && tcxwriter::write(w, &file) && file.commit();
    if (!ok)
        *error = file.errorText().isEmpty() ? path + QStringLiteral(": cannot be written") : file.errorText();
    return ok;
}
} // namespace

workoutrecorder::workoutrecorder(const QString &folder, const QString &version, QObject *parent)
    : QObject(parent), dir(folder), programVersion(version)
{
    ticks.setInterval(1000);
    connect(&ticks, &QTimer::timeout, this, &workoutrecorder::tick);
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &workoutrecorder::finish);
}

workoutrecorder::~workoutrecorder()
{
    finish();
}

void workoutrecorder::follow(deviceprovider *p)
{
    provider = p;
    ticks.start();
}

workoutreading workoutrecorder::readingOf(bluetoothdevice *device)
{
    workoutreading r;
    r.source = device;
    r.speedKmh = device->currentSpeed();
    r.odometerKm = device->odometer();
    r.calories = device->calories();
    r.heart = device->currentHeart();
    if (device->deviceType() == bluetoothdevice::Treadmill) {
        auto *t = static_cast<treadmill *>(device);
        r.inclination = t->currentInclination();
        r.elevationGain = t->elevationGain();
        r.power = t->watts(treadmillWeightKg);
    } else if (device->deviceType() == bluetoothdevice::Bike) {
        auto *b = static_cast<bike *>(device);
        r.bike = true;
        r.way = b->rowed() ? workout::Rowing : b->strode() ? workout::Striding : workout::Pedalling;
        r.cadence = b->currentCadence();
        r.resistance = b->currentResistance();
        r.power = b->watts();
    }
    return r;
}

void workoutrecorder::tick()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bluetoothdevice *device = provider ? provider->device() : nullptr;
    if (!device) {
        away(now);
        return;
    }
    if (watched != device) {
        if (watched)
            disconnect(watched, &bluetoothdevice::stopAsked, this, &workoutrecorder::stop);
        watched = device;
        connect(device, &bluetoothdevice::stopAsked, this, &workoutrecorder::stop);
    }
    feed(readingOf(device), now);
}

void workoutrecorder::feed(const workoutreading &r, qint64 nowMs)
{
    awaySince = 0;
    if (!active) {
        if (waitForStill && !r.moving())
            waitForStill = false;
        if (!r.moving() || waitForStill)
            return;
        begin(r, nowMs);
    }

    workoutsample s;
    s.timeMs = nowMs;
    if (!ongoing.samples.isEmpty()) {
        const workoutsample &previous = ongoing.samples.last();
        // A clock set back counts as no time rather than as time going backwards.
        const qint64 sincePrevious = qMax<qint64>(0, nowMs - previous.timeMs);
        // A pause (the machine was away) is not workout time.
        s.elapsed = previous.elapsed + (pausedSinceLast ? 0.0 : sincePrevious / 1000.0);
        s.distanceKm = previous.distanceKm;
        s.calories = previous.calories;
        s.elevationGain = previous.elevationGain;
        if (r.moving())
            stillMs = 0;
        else if (!pausedSinceLast)
            stillMs += sincePrevious;
    }
    // A replaced driver counts from its own start: only what it adds from now on is the workout's.
    if (r.source == lastSource) {
        s.distanceKm += qMax(0.0, r.odometerKm - lastOdometer);
        s.calories += qMax(0.0, r.calories - lastCalories);
        s.elevationGain += qMax(0.0, r.elevationGain - lastElevation);
    }
    lastSource = r.source;
    lastOdometer = r.odometerKm;
    lastCalories = r.calories;
    lastElevation = r.elevationGain;
    pausedSinceLast = false;

    s.speedKmh = r.speedKmh;
    s.inclination = r.inclination;
    s.cadence = r.cadence;
    s.power = r.bike ? correction.corrected(r.power, r.resistance) : r.power;
    s.resistance = r.resistance;
    s.heart = r.heart;
    ongoing.samples.append(s);
    journalAppend(s);

    if (stillMs >= stillLimitMs)
        end();
}

void workoutrecorder::away(qint64 nowMs)
{
    if (!active)
        return;
    pausedSinceLast = true;
    // Counted from the last reading, not from the first tick that missed it.
    if (awaySince == 0)
        awaySince = ongoing.samples.isEmpty() ? nowMs : ongoing.samples.last().timeMs;
    if (nowMs - awaySince >= awayLimitMs)
        end();
}

void workoutrecorder::begin(const workoutreading &r, qint64 nowMs)
{
    active = true;
    ongoing = workout();
    ongoing.bike = r.bike;
    if (r.bike)
        ongoing.powerCorrection = correction.text();
    ongoing.way = r.way;
    lastSource = r.source;
    lastOdometer = r.odometerKm;
    lastCalories = r.calories;
    lastElevation = r.elevationGain;
    pausedSinceLast = false;
    stillMs = 0;
    awaySince = 0;
    if (!QDir().mkpath(dir))
        emit debug(QStringLiteral("workout folder cannot be made: ") + dir);
    base = freeBase(nowMs);
    journalWhole = log.open(base + QStringLiteral(".journal"), r.bike, r.way);
    if (!journalWhole)
        fail(QStringLiteral("workout journal cannot be written: ") + log.error());
    emit debug(QStringLiteral("workout started: ") + base);
}

void workoutrecorder::end()
{
    if (!active)
        return;
    active = false;
    const bool whole = log.close();
    // Written whole before the journal goes; a journal that could not be made into files stays
    // for the next start.
    QString error;
    if (writeFiles(trimmed(ongoing), base, &error)) {
        if (!log.remove())
            emit debug(QStringLiteral("workout journal cannot be removed: ") + log.error());
    } else {
        const QString path = log.path();
        const bool onDisk = log.onDisk();
        log.release();
        fail(QStringLiteral("workout cannot be written: ") + error +
             (!onDisk ? QStringLiteral("; no journal reached the disk: the workout is lost")
              : whole ? QStringLiteral("; its journal stays for the next start: ") + path
                      : QStringLiteral("; its journal stays for the next start with what reached the disk: ") + path));
    }
    ongoing = workout();
}

void workoutrecorder::stop()
{
    waitForStill = true;
    end();
}

void workoutrecorder::finish()
{
    end();
}

bool workoutrecorder::exportNow()
{
    if (!active || ongoing.samples.isEmpty())
        return false;
    QString error;
    if (writeFiles(trimmed(ongoing), base, &error))
        return true;
    fail(QStringLiteral("workout cannot be written: ") + error +
         QStringLiteral("; the workout goes on in its journal: ") + log.path());
    return false;
}

void workoutrecorder::fail(const QString &text)
{
    failure = text;
    emit failed(text);
}

void workoutrecorder::journalAppend(const workoutsample &s)
{
    const bool whole = log.append(s);
    // Said when it starts and when it ends, not at every second in between.
    if (!whole && journalWhole)
        fail(QStringLiteral("workout journal cannot be written: ") + log.error());
    else if (whole && !journalWhole)
        emit debug(QStringLiteral("workout journal written again: ") + log.path());
    journalWhole = whole;
}

workout workoutrecorder::trimmed(const workout &w)
{
    workout t = w;
    int last = t.samples.size() - 1;
    while (last > 0 && t.samples.at(last).speedKmh <= 0 && t.samples.at(last).cadence <= 0)
        --last;
    t.samples.resize(last + 1);
    return t;
}

bool workoutrecorder::writeFiles(const workout &w, const QString &b, QString *error)
{
    if (w.samples.isEmpty())
        return true;
    const QString fit = b + QStringLiteral(".fit");
    const QString tcx = b + QStringLiteral(".tcx");
    if (!diskfile::save(fit, fitencoder::encode(w, programVersion), error) || !saveTcx(tcx, w, error))
        return false;
    lastBase = b;
    emit debug(QStringLiteral("workout written: ") + fit + QStringLiteral(" ") + tcx + QStringLiteral(", ") +
               QString::number(w.samples.size()) + QStringLiteral(" samples"));
    emit written(fit, tcx);
    return true;
}

QString workoutrecorder::freeBase(qint64 startMs) const
{
    const QString stem =
        QDir(dir).filePath(QStringLiteral("workout-") + QDateTime::fromMSecsSinceEpoch(startMs).toLocalTime().toString(
                                                            QStringLiteral("yyyy-MM-dd-HHmmss")));
    QString candidate = stem;
    auto taken = [](const QString &c) {
        return QFile::exists(c + QStringLiteral(".fit")) || QFile::exists(c + QStringLiteral(".journal")) ||
               QFile::exists(journal::lockPath(c + QStringLiteral(".journal")));
    };
    for (int n = 2; taken(candidate); ++n)
        candidate = stem + QLatin1Char('-') + QString::number(n);
    return candidate;
}

int workoutrecorder::finishJournals()
{
    int finished = 0;
    const QFileInfoList journals = QDir(dir).entryInfoList({QStringLiteral("*.journal")}, QDir::Files, QDir::Name);
    for (const QFileInfo &info : journals) {
        const QString path = info.absoluteFilePath();
        // The one this run is writing.
        if (active && QFileInfo(log.path()).absoluteFilePath() == path)
            continue;
        // A run that is still going (with another data folder) holds its journal's lock; a dead
        // one's lock is taken over.
        QLockFile owner(journal::lockPath(path));
        if (!journal::takeLock(owner)) {
            emit debug(QStringLiteral("workout journal left alone, its lock is ") + journal::lockHolder(owner) +
                       QStringLiteral(": ") + path);
            continue;
        }
        workout w;
        int damaged = 0;
        int lines = 0;
        if (!journal::read(path, &w, &damaged, &lines)) {
            emit debug(QStringLiteral("workout journal cannot be read: ") + path);
            continue;
        }
        emit debug(QStringLiteral("workout journal found: ") + path);
        const QString b = path.left(path.size() - int(qstrlen(".journal")));
        QString error;
        if (!writeFiles(trimmed(w), b, &error)) {
            fail(QStringLiteral("workout cannot be written: ") + error +
                 QStringLiteral("; its journal stays for the next start: ") + path);
            continue;
        }
        if (damaged > 0) {
            // Kept for whoever wants to look, under a name no start takes for a journal again.
            const QString bad = keepBad(path);
            fail(QStringLiteral("workout journal damaged: ") + QString::number(damaged) + QStringLiteral(" of ") +
                 QString::number(lines) + QStringLiteral(" lines unreadable, ") +
                 (w.samples.isEmpty() ? QStringLiteral("nothing to recover")
                                      : QString::number(w.samples.size()) + QStringLiteral(" samples recovered into ") +
                                            b + QStringLiteral(".fit and .tcx")) +
                 QStringLiteral("; kept as ") + (bad.isEmpty() ? path : bad));
        } else if (!QFile::remove(path)) {
            emit debug(QStringLiteral("workout journal cannot be removed: ") + path);
        }
        if (damaged == 0 || !w.samples.isEmpty())
            ++finished;
    }
    return finished;
}

QString workoutrecorder::keepBad(const QString &path)
{
    QString bad = path + QStringLiteral(".bad");
    for (int n = 2; QFile::exists(bad); ++n)
        bad = path + QLatin1Char('-') + QString::number(n) + QStringLiteral(".bad");
    return QFile::rename(path, bad) ? bad : QString();
}
