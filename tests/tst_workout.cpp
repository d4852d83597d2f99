#include "diskfile.h"
#include "fitencoder.h"
#include "journal.h"
#include "programrun.h"
#include "scratchmount.h"
#include "workoutfiles.h"
#include "workoutrecorder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <cmath>
#include <csignal>
#include <memory>

#include <unistd.h>

namespace {
// 2026-03-01 08:00:00 UTC.
constexpr qint64 startMs = 1772352000000;

// Feeds a recorder second by second on a clock of its own, as a machine would be read, and
// keeps the samples the workout should hold, counted from the workout's start.
class rider
{
public:
    explicit rider(workoutrecorder &r, bool bike) : recorder(r) { expected.bike = bike; }

    void second(double speedKmh, double inclination = 0, int cadence = 0, int power = 0, int resistance = 0,
                int heart = 0)
    {
        nowMs += 1000;
        odometer += speedKmh / 3600;
        calories += power / 1000.0 + speedKmh / 100;
        if (inclination > 0)
            elevation += speedKmh / 3.6 * inclination / 100;
        workoutreading r;
        r.source = &driverIdentity[driver];
        r.bike = expected.bike;
        r.way = expected.way;
        r.speedKmh = speedKmh;
        r.odometerKm = odometer;
        r.inclination = inclination;
        r.elevationGain = elevation;
        r.calories = calories;
        r.cadence = cadence;
        r.power = power;
        r.resistance = resistance;
        r.heart = heart;
        const bool wasRecording = recorder.recording();
        recorder.feed(r, nowMs);
        if (!wasRecording && !recorder.recording())
            return;
        workoutsample s;
        s.timeMs = nowMs;
        if (!expected.samples.isEmpty()) {
            const workoutsample &p = expected.samples.last();
            s.elapsed = p.elapsed + (paused ? 0 : 1);
            // A new driver's first reading adds nothing.
            s.distanceKm = p.distanceKm + (replaced ? 0 : odometer - lastOdometer);
            s.calories = p.calories + (replaced ? 0 : calories - lastCalories);
            s.elevationGain = p.elevationGain + (replaced ? 0 : elevation - lastElevation);
        }
        paused = replaced = false;
        lastOdometer = odometer;
        lastCalories = calories;
        lastElevation = elevation;
        s.speedKmh = speedKmh;
        s.inclination = inclination;
        s.cadence = cadence;
        s.power = power;
        s.resistance = resistance;
        s.heart = heart;
        expected.samples.append(s);
    }
    // The machine is away for the given seconds, and comes back with a new driver whose
    // counters start from 0.
    void drop(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            nowMs += 1000;
            recorder.away(nowMs);
        }
        paused = replaced = true;
        driver = 1 - driver;
        odometer = calories = elevation = 0;
    }

    // Held by reference, so the recorder must outlive the rider; the tests declare it first.
    workoutrecorder &recorder;
    workout expected;
    qint64 nowMs = startMs;

private:
    int driverIdentity[2] = {0, 0};
    int driver = 0;
    double odometer = 3.5; // the machine's own counters do not start at 0
    double calories = 120;
    double elevation = 7;
    double lastOdometer = 0, lastCalories = 0, lastElevation = 0;
    bool paused = false;
    bool replaced = false;
};

QString baseOf(const QString &fitPath)
{
    // Cuts the four characters of .fit, so workout-1.fit gives workout-1. The path has to have
    // that ending, as nothing here checks it.
    return fitPath.left(fitPath.size() - 4);
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The files of the folder that a fault must never leave: empty ones, and half-written ones.
QStringList leftovers(const QString &folder)
{
    QStringList found;
    const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo &f : files)
        if ((f.size() == 0 && f.fileName() != "filler") || f.fileName().endsWith(".part"))
            found << f.fileName();
    return found;
}

// A workout of 20 s, finished whole before a test's fault: it must stay as it was.
struct earlierworkout
{
    explicit earlierworkout(const QString &folder)
    {
        workoutrecorder recorder(folder);
        QSignalSpy written(&recorder, &workoutrecorder::written);
        rider r(recorder, false);
        r.nowMs -= 3600 * 1000;
        for (int i = 0; i < 20; ++i)
            r.second(7.5, 2, 0, 140, 0, 120 + i);
        recorder.stop();
        if (written.count() != 1)
            return;
        expected = r.expected;
        base = baseOf(written.at(0).at(0).toString());
        fit = contents(base + ".fit");
        tcx = contents(base + ".tcx");
    }
    // Empty when both files hold what they held, and read back as the workout.
    QString check() const
    {
        if (base.isEmpty() || fit.isEmpty() || tcx.isEmpty())
            return "the earlier workout was not written";
        if (contents(base + ".fit") != fit || contents(base + ".tcx") != tcx)
            return "the earlier workout's files changed";
        return workoutfiles::compare(expected, base);
    }
    workout expected;
    QString base;
    QByteArray fit, tcx;
};

// The workout that Garmin's decoder reads from a file, for the runs whose samples only the
// program saw: the TCX is then compared with the FIT.
workout fromFit(const QJsonObject &fit, bool bike)
{
    workout w;
    w.bike = bike;
    const QJsonArray records = fit.value("records").toArray();
    for (const QJsonValue &v : records) {
        const QJsonObject r = v.toObject();
        workoutsample s;
        // FIT counts seconds from its own epoch, 631065600 s after the Unix one.
        s.timeMs = (qint64(r.value("timestamp").toDouble()) + 631065600) * 1000;
        // Taken from the timestamps alone, so a pause would count as workout time. This suits only
        // runs without one.
        s.elapsed = (s.timeMs - (w.samples.isEmpty() ? s.timeMs : w.samples.first().timeMs)) / 1000.0;
        // The decoded file has m/s and metres, the workout km/h and km. A field that a record
        // lacks reads as 0.
        s.speedKmh = r.value("speed").toDouble() * 3.6;
        s.distanceKm = r.value("distance").toDouble() / 1000;
        s.heart = r.value("heartRate").toInt();
        s.power = r.value("power").toInt();
        s.cadence = r.value("cadence").toInt();
        s.resistance = r.value("resistance").toInt();
        s.inclination = r.value("grade").toDouble();
        s.elevationGain = r.value("altitude").toDouble();
        s.calories = r.value("calories").toDouble();
        w.samples.append(s);
    }
    return w;
}
} // namespace

class tst_workout : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Fails, not skips: without Garmin's decoder nothing here proves the files.
        QString error;
        QVERIFY2(QFile::exists(workoutfiles::sdkFolder() + "/node_modules/@garmin/fitsdk/package.json"),
                 qPrintable("Garmin's FIT decoder is missing from " + workoutfiles::sdkFolder() +
                            ": run scripts/install-deps --tests"));
    }

    void crcOfTheProtocol()
    {
        // The check value of CRC-16/ARC, which is the protocol's CRC.
        QCOMPARE(fitencoder::crc("123456789", 9), uint16_t(0xbb3d));
        // Carried on over pieces as over the whole.
        QCOMPARE(fitencoder::crc("6789", 4, fitencoder::crc("12345", 5)), uint16_t(0xbb3d));
        QCOMPARE(fitencoder::fitTime(631065600000), uint32_t(0));
    }

    void filesReadBack_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("treadmill: negative inclination, standstills, no heart rate") << "run";
        QTest::newRow("bike ride above 255 W") << "ride";
        QTest::newRow("rower: fitness equipment, indoor rowing; TCX Other") << "row";
        QTest::newRow("cross trainer: fitness equipment, elliptical; TCX Other") << "stride";
        QTest::newRow("machine dropped for 90 s") << "drop";
        QTest::newRow("longer than a day") << "day";
    }

    // Fed directly on a clock of the test's own, ended by Stop, and read back by Garmin's decoder
    // and as Training Center XML.
    void filesReadBack()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        workoutrecorder recorder(dir.path());
        QSignalSpy written(&recorder, &workoutrecorder::written);
        rider r(recorder, kind == "ride" || kind == "row" || kind == "stride");
        r.expected.way = kind == "row" ? workout::Rowing : kind == "stride" ? workout::Striding : workout::Pedalling;
        int pauses = 0;
        if (kind == "run") {
            for (int i = 0; i < 600; ++i) {
                const bool standing = (i >= 100 && i < 130) || (i >= 400 && i < 459);
                const double speed = standing ? 0 : 6 + (i % 70) / 10.0;
                r.second(speed, -3 + (i % 100) / 10.0, 0, int(speed * 20), 0, i < 200 ? 0 : 90 + i % 80);
            }
        } else if (kind == "ride" || kind == "row" || kind == "stride") {
            for (int i = 0; i < 400; ++i)
                r.second(20 + i % 15, 0, 60 + i % 50, 100 + i * 2, 1 + i % 15, 100 + i % 60);
        } else if (kind == "drop") {
            for (int i = 0; i < 120; ++i)
                r.second(9, 2, 0, 150, 0, 120);
            r.drop(90);
            for (int i = 0; i < 120; ++i)
                r.second(10, 4, 0, 170, 0, 125);
            pauses = 1;
        } else {
            for (int i = 0; i < 86460; ++i)
                r.second(8 + (i % 600) / 100.0, (i % 1000) / 100.0 - 2, 0, 120 + i % 100, 0, 110 + i % 50);
        }
        QVERIFY(recorder.recording());
        recorder.stop();
        QVERIFY(!recorder.recording());
        QCOMPARE(written.count(), 1);
        const QString base = baseOf(written.at(0).at(0).toString());
        QCOMPARE(QFileInfo(base).fileName(),
                 QString("workout-") +
                     QDateTime::fromMSecsSinceEpoch(startMs + 1000).toLocalTime().toString("yyyy-MM-dd-HHmmss"));
        QVERIFY(!QFile::exists(base + ".journal"));
        if (kind == "day")
            QCOMPARE(r.expected.samples.size(), 86460);
        const QString difference = workoutfiles::compare(r.expected, base, pauses);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // A bike's power corrected by -power-scale or -power-table is recorded corrected, and both
    // files say which option did it: the FIT file in a developer field of the session, described
    // as the protocol asks, the TCX file in the activity's notes. A treadmill's has no power and
    // says nothing; so does a bike's without a correction.
    void correctedPowerRecorded_data()
    {
        QTest::addColumn<bool>("bike");
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("text");
        QTest::newRow("scale") << true << QByteArray() << 1.25 << "-power-scale 1.25";
        // Resistance 1 to 15 on a line from 0.5 to 1.9.
        QTest::newRow("table") << true << QByteArray("1 0.5\n15 1.9\n") << 0.0 << "-power-table curve.txt (2 levels)";
        QTest::newRow("bike, none") << true << QByteArray() << 0.0 << "";
        QTest::newRow("treadmill") << false << QByteArray() << 1.25 << "";
    }
    void correctedPowerRecorded()
    {
        QFETCH(bool, bike);
        QFETCH(QByteArray, table);
        QFETCH(double, scale);
        QFETCH(QString, text);
        powercorrection correction;
        if (scale > 0)
            correction = powercorrection::scale(scale);
        if (!table.isEmpty()) {
            QString error;
            correction = powercorrection::table(table, "curve.txt", &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        QTemporaryDir dir;
        workoutrecorder recorder(dir.path());
        recorder.setPowerCorrection(correction);
        QSignalSpy written(&recorder, &workoutrecorder::written);
        rider r(recorder, bike);
        for (int i = 0; i < 120; ++i) {
            const int resistance = bike ? 1 + i % 15 : 0;
            const int watts = bike ? 100 + i : 0;
            r.second(bike ? 25 : 9, 0, bike ? 80 : 0, watts, resistance, 120);
            // What the file must hold: the factor on its line, worked out here again.
            const double factor = scale > 0 ? scale : table.isEmpty() ? 1.0 : 0.5 + (resistance - 1) * 0.1;
            r.expected.samples.last().power = bike ? int(std::floor(watts * factor + 0.5)) : 0;
        }
        recorder.stop();
        QCOMPARE(written.count(), 1);
        const QString base = baseOf(written.at(0).at(0).toString());
        const QString difference = workoutfiles::compare(r.expected, base);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));

        QString error;
        const QJsonObject fit = workoutfiles::decodeFit(base + ".fit", &error);
        QVERIFY2(!fit.isEmpty(), qPrintable(error));
        QVERIFY(fit.value("errors").toArray().isEmpty());
        QVERIFY(fit.value("integrity").toBool());
        const QJsonObject session = fit.value("sessions").toArray().at(0).toObject();
        const QJsonArray descriptions = fit.value("fieldDescriptions").toArray();
        const QString tcx = QString::fromUtf8(contents(base + ".tcx"));
        if (text.isEmpty()) {
            QVERIFY(descriptions.isEmpty());
            QVERIFY(!session.contains("developerFields"));
            QVERIFY(!tcx.contains("<Notes>"));
            return;
        }
        QCOMPARE(descriptions.size(), 1);
        QCOMPARE(descriptions.at(0).toObject().value("fieldName").toString(), QString("power_correction"));
        const QJsonObject developer = session.value("developerFields").toObject();
        QCOMPARE(developer.size(), 1);
        QCOMPARE(developer.begin().value().toString(), text);
        QVERIFY2(tcx.contains("<Notes>power corrected: " + text + "</Notes>"), qPrintable(tcx.right(400)));
    }

    void sessionDistanceIsTheLastRecords_data()
    {
        QTest::addColumn<double>("km");
        // Each a half centimetre that rounds one way as km * 100000 and the other as km * 1000 * 100.
        QTest::newRow("30.905 m") << 0.030905;
        QTest::newRow("0.145 m") << 0.000145;
        QTest::newRow("0.075 m") << 0.000075;
    }

    // The lap and the session carry the distance of the last record, to the centimetre, as
    // Garmin's decoder reads them.
    void sessionDistanceIsTheLastRecords()
    {
        QFETCH(double, km);
        workout w;
        for (int i = 0; i < 3; ++i) {
            workoutsample s;
            s.timeMs = startMs + i * 1000;
            s.elapsed = i;
            s.speedKmh = 5;
            s.distanceKm = km * i / 2;
            w.samples.append(s);
        }
        QTemporaryDir dir;
        QFile file(dir.filePath("w.fit"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(fitencoder::encode(w));
        // The decoder reads the file from disk, so the bytes have to be written out first.
        file.close();
        QString error;
        const QJsonObject fit = workoutfiles::decodeFit(file.fileName(), &error);
        QVERIFY2(!fit.isEmpty(), qPrintable(error));
        const QJsonArray records = fit.value("records").toArray();
        QCOMPARE(records.size(), 3);
        // The reference is the last record as decoded, not km: the half may be rounded either way,
        // as long as the lap and the session go the same way.
        const double last = records.last().toObject().value("distance").toDouble();
        for (const char *kind : {"sessions", "laps"}) {
            const QJsonArray messages = fit.value(kind).toArray();
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages.first().toObject().value("totalDistance").toDouble(), last);
        }
    }

    // A minute still ends the workout at its last moving second; the next movement is another.
    void minuteStillEnds()
    {
        QTemporaryDir dir;
        workoutrecorder recorder(dir.path());
        QSignalSpy written(&recorder, &workoutrecorder::written);
        rider r(recorder, false);
        r.second(0);
        QVERIFY(!recorder.recording());
        for (int i = 0; i < 30; ++i)
            r.second(7, 1);
        // Copied now, since rider also adds the still seconds that follow, while the file must end
        // with the last moving one.
        const workout moving = r.expected;
        // 59 still seconds keep the workout open; the 60th, fed on its own below, ends it.
        for (int i = 0; i < 59; ++i)
            r.second(0, 1);
        QVERIFY(recorder.recording());
        r.second(0, 1);
        QVERIFY(!recorder.recording());
        QCOMPARE(written.count(), 1);
        QString difference = workoutfiles::compare(moving, baseOf(written.at(0).at(0).toString()));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        r.second(0);
        QVERIFY(!recorder.recording());
        // One moving second starts the next workout. It has another start time and so another file
        // name, and the first files are not overwritten.
        r.second(5);
        QVERIFY(recorder.recording());
        recorder.finish();
        QCOMPARE(written.count(), 2);
        QVERIFY(written.at(1).at(0) != written.at(0).at(0));
    }

    // Stop ends the workout; a belt still running down does not start the next one.
    void stopWaitsForStandstill()
    {
        QTemporaryDir dir;
        workoutrecorder recorder(dir.path());
        QSignalSpy written(&recorder, &workoutrecorder::written);
        rider r(recorder, false);
        for (int i = 0; i < 20; ++i)
            r.second(8);
        recorder.stop();
        QCOMPARE(written.count(), 1);
        // 4 and 1 km/h are movement, yet start nothing after stop(). Only the reading of 0 lets
        // the 6 km/h begin a new workout.
        r.second(4);
        r.second(1);
        QVERIFY(!recorder.recording());
        r.second(0);
        r.second(6);
        QVERIFY(recorder.recording());
    }

    // A machine away for less than ten minutes is a pause; for ten minutes it ends the workout.
    void awayTenMinutesEnds()
    {
        QTemporaryDir dir;
        workoutrecorder recorder(dir.path());
        QSignalSpy written(&recorder, &workoutrecorder::written);
        rider r(recorder, true);
        for (int i = 0; i < 20; ++i)
            r.second(25, 0, 80, 300, 5, 130);
        // away() is called directly, to meet the limit to the second: 599 missing seconds keep the
        // workout open, the 600th ends it.
        for (int i = 0; i < 599; ++i) {
            r.nowMs += 1000;
            recorder.away(r.nowMs);
        }
        QVERIFY(recorder.recording());
        r.nowMs += 1000;
        recorder.away(r.nowMs);
        QVERIFY(!recorder.recording());
        QCOMPARE(written.count(), 1);
        const QString difference = workoutfiles::compare(r.expected, baseOf(written.at(0).at(0).toString()));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // A clock set back in the middle of a workout takes no workout time away.
    void clockSetBack()
    {
        QTemporaryDir dir;
        workoutrecorder recorder(dir.path());
        rider r(recorder, false);
        for (int i = 0; i < 10; ++i)
            r.second(8);
        // rider adds a second before it feeds, so the next reading lies 3599 s before the last.
        // Sample 10 repeats the 9 s of sample 9, and sample 11 counts on from the new clock to 10
        // s.
        r.nowMs -= 3600 * 1000;
        r.second(8);
        r.second(8);
        // Read from the recorder, because rider's own list adds a second for every reading and
        // knows nothing of the step back.
        const QVector<workoutsample> &samples = recorder.current().samples;
        QCOMPARE(samples.size(), 12);
        QCOMPARE(samples.at(10).elapsed, samples.at(9).elapsed);
        QCOMPARE(samples.at(11).elapsed, samples.at(9).elapsed + 1);
    }

    void noMovementNoWorkout()
    {
        QTemporaryDir dir;
        {
            // The block destroys the recorder before the folder is looked at, so a file written on
            // the way out would be found too.
            workoutrecorder recorder(dir.path());
            rider r(recorder, true);
            for (int i = 0; i < 100; ++i)
                r.second(0, 0, 0, 0, 3, 80);
            QVERIFY(!recorder.recording());
            QVERIFY(!recorder.exportNow());
        }
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    }

    // Export writes the workout so far; the workout goes on and its end rewrites the files.
    void exportWritesSoFar()
    {
        QTemporaryDir dir;
        workoutrecorder recorder(dir.path());
        QSignalSpy written(&recorder, &workoutrecorder::written);
        rider r(recorder, false);
        for (int i = 0; i < 40; ++i)
            r.second(9, 1);
        QVERIFY(recorder.exportNow());
        QVERIFY(recorder.recording());
        const QString base = baseOf(written.at(0).at(0).toString());
        QString difference = workoutfiles::compare(r.expected, base);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        for (int i = 0; i < 20; ++i)
            r.second(11, 2);
        recorder.finish();
        QCOMPARE(written.count(), 2);
        // The name depends on the start of the workout, so the same files are rewritten and now
        // hold all 60 s instead of the first 40.
        QCOMPARE(baseOf(written.at(1).at(0).toString()), base);
        difference = workoutfiles::compare(r.expected, base);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // What a killed run left in its journal, a line cut short at the end included, is finished
    // into files by the next start, and the journal goes.
    void journalFinishedByNextStart()
    {
        QTemporaryDir killed;
        QTemporaryDir next;
        // Not stopped before its journal is copied, so the copy holds what a killed run would
        // leave on disk.
        workoutrecorder recorder(killed.path());
        rider r(recorder, true);
        for (int i = 0; i < 45; ++i)
            r.second(22, 0, 70 + i, 250 + i * 3, 6, 140);
        const QStringList journals = QDir(killed.path()).entryList({"*.journal"});
        QCOMPARE(journals.size(), 1);
        QFile::copy(killed.filePath(journals.first()), next.filePath(journals.first()));
        QFile torn(next.filePath(journals.first()));
        QVERIFY(torn.open(QIODevice::Append));
        // Three of the eleven fields and no line end, for the second after the last whole sample.
        // It must be dropped: the expected list ends at 45 samples.
        torn.write("1772352046000 45.000 22.0");
        torn.close();

        workoutrecorder restarted(next.path());
        QCOMPARE(restarted.finishJournals(), 1);
        QVERIFY(QDir(next.path()).entryList({"*.journal"}).isEmpty());
        const QString base = next.filePath(QFileInfo(journals.first()).completeBaseName());
        const QString difference = workoutfiles::compare(r.expected, base);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void simulatedTreadmillRun_data()
    {
        QTest::addColumn<QStringList>("frontEnd");
        // The second row passes no front-end argument; Qt's offscreen platform, set in
        // simulatedTreadmillRun, lets the window run without a display.
        QTest::newRow("headless") << QStringList({"-no-gui"});
        QTest::newRow("desktop window") << QStringList();
    }

    // A damaged journal still becomes files that Garmin's decoder reads without a fault: what
    // does not read as a number is 0, a line of the wrong length is left out. The journal is
    // kept under .bad.
    void damagedJournal()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath("workout-damaged.journal"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("kestrun-workout 1 bike\n"
                   "1772352001000 0 20 0 0 0 80 200 5 120 0\n"
                   "1772352002000 1 nan inf 0 0 81 201 5 121 -inf\n"
                   "1772352003000 2 21 0.01\n"
                   "garbage\n"
                   "1772352004000 3 22 1e400 x 0 82 202 6 122 1.5\n");
        file.close();
        workoutrecorder recorder(dir.path());
        QSignalSpy failed(&recorder, &workoutrecorder::failed);
        QCOMPARE(recorder.finishJournals(), 1);
        workout w;
        w.bike = true;
        auto sample = [&w](qint64 t, double elapsed, double speed, int cadence, int power, int resistance, int heart,
                           double calories) {
            workoutsample s;
            s.timeMs = t;
            s.elapsed = elapsed;
            s.speedKmh = speed;
            s.cadence = cadence;
            s.power = power;
            s.resistance = resistance;
            s.heart = heart;
            s.calories = calories;
            w.samples.append(s);
        };
        sample(1772352001000, 0, 20, 80, 200, 5, 120, 0);
        sample(1772352002000, 1, 0, 81, 201, 5, 121, 0);
        sample(1772352004000, 3, 22, 82, 202, 6, 122, 1.5);
        const QString difference = workoutfiles::compare(w, dir.filePath("workout-damaged"));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        // Kept as it was, and said why: two lines of the wrong length, one of a number that
        // does not read.
        QVERIFY(!QFile::exists(file.fileName()));
        QCOMPARE(contents(file.fileName() + ".bad").count('\n'), 6);
        QCOMPARE(failed.count(), 1);
        const QString said = "workout journal damaged: 3 of 5 lines unreadable, 3 samples recovered into " +
                             dir.filePath("workout-damaged") + ".fit and .tcx; kept as " + file.fileName() + ".bad";
        QCOMPARE(failed.at(0).at(0).toString(), said);
    }

    void cleanup() { diskfile::setSpaceLeft(-1); }

    // The disk fills up in the middle of a workout: each failure is said once and at once, no
    // file appears under a final name unless it is whole, the journal keeps what reached the disk
    // (a whole beginning of the workout, never a 0-byte file), and the next start, with space
    // again, makes the files of it. On a real full file system when the tests may mount one,
    // and through the write seam everywhere.
    void fullDisk_data()
    {
        QTest::addColumn<bool>("tmpfs");
        QTest::addColumn<int>("fullAfter");
        QTest::addColumn<int>("backAfter");
        QTest::newRow("full in the middle, tmpfs") << true << 30 << -1;
        QTest::newRow("full in the middle") << false << 30 << -1;
        QTest::newRow("full from the start") << false << 0 << -1;
        QTest::newRow("space back before the end") << false << 30 << 20;
    }
    void fullDisk()
    {
        QFETCH(bool, tmpfs);
        QFETCH(int, fullAfter);
        QFETCH(int, backAfter);
        std::unique_ptr<scratchmount> mount;
        QTemporaryDir plain;
        QString folder = plain.path();
        if (tmpfs) {
            if (!scratchmount::canMount())
                QSKIP("a file system of the test's own needs root; the other rows fill the disk through the seam");
            mount.reset(new scratchmount(64));
            QVERIFY2(mount->mounted(), qPrintable(mount->whyNot()));
            folder = mount->path();
        }
        const earlierworkout earlier(folder);
        QVERIFY2(earlier.check().isEmpty(), qPrintable(earlier.check()));
        auto full = [&] { return tmpfs ? mount->fill() : (diskfile::setSpaceLeft(0), true); };
        auto room = [&] { return tmpfs ? mount->drain() : (diskfile::setSpaceLeft(-1), true); };

        workoutrecorder recorder(folder);
        QSignalSpy failed(&recorder, &workoutrecorder::failed);
        QSignalSpy debug(&recorder, &workoutrecorder::debug);
        QSignalSpy written(&recorder, &workoutrecorder::written);
        rider r(recorder, true);
        if (fullAfter == 0)
            QVERIFY(full());
        for (int i = 0; i < fullAfter; ++i)
            r.second(24, 0, 80, 200 + i, 5, 130);
        QCOMPARE(failed.count(), 0);
        if (fullAfter > 0)
            QVERIFY(full());
        // Past the journal's last block on a real file system, which still takes a few lines.
        for (int i = 0; i < 100; ++i) {
            if (i == backAfter)
                QVERIFY(room());
            r.second(26, 0, 85, 250 + i, 6, 140);
        }
        recorder.stop();
        QVERIFY2(leftovers(folder).isEmpty(), qPrintable(leftovers(folder).join(", ")));
        QVERIFY2(earlier.check().isEmpty(), qPrintable(earlier.check()));
        QVERIFY(failed.count() >= 1);
        const QString first = failed.at(0).at(0).toString();
        QVERIFY2(first.startsWith("workout journal cannot be written: ") && first.endsWith(": No space left on device"),
                 qPrintable(first));

        if (backAfter >= 0) {
            // Said once, and the end of it said too; nothing was lost.
            QCOMPARE(failed.count(), 1);
            QVERIFY(std::any_of(debug.begin(), debug.end(), [](const QList<QVariant> &a) {
                return a.at(0).toString().startsWith("workout journal written again: ");
            }));
            QCOMPARE(written.count(), 1);
            const QString base = baseOf(written.at(0).at(0).toString());
            QVERIFY(!QFile::exists(base + ".journal"));
            const QString difference = workoutfiles::compare(r.expected, base);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
            return;
        }

        // Once for the journal, once for the files.
        QCOMPARE(failed.count(), 2);
        QCOMPARE(written.count(), 0);
        const QString second = failed.at(1).at(0).toString();
        QVERIFY2(second.startsWith("workout cannot be written: ") && second.contains(": No space left on device; "),
                 qPrintable(second));
        const QStringList journals = QDir(folder).entryList({"*.journal"});
        QStringList finals = QDir(folder).entryList({"*.fit", "*.tcx"});
        finals.removeAll(QFileInfo(earlier.base).fileName() + ".fit");
        finals.removeAll(QFileInfo(earlier.base).fileName() + ".tcx");
        QVERIFY2(finals.isEmpty(), qPrintable(finals.join(", ")));
        QVERIFY(QDir(folder).entryList({"*.lock"}).isEmpty());
        if (fullAfter == 0) {
            // Nothing of it ever reached the disk, and the user is told so.
            QVERIFY(journals.isEmpty());
            QVERIFY2(second.endsWith("; no journal reached the disk: the workout is lost"), qPrintable(second));
            return;
        }
        QCOMPARE(journals.size(), 1);
        const QString journalFile = QDir(folder).filePath(journals.first());
        QVERIFY2(second.endsWith("; its journal stays for the next start with what reached the disk: " + journalFile),
                 qPrintable(second));
        // The journal is the workout's beginning, line for line.
        workout kept;
        int damaged = -1;
        QVERIFY(journal::read(journalFile, &kept, &damaged));
        QCOMPARE(damaged, 0);
        QVERIFY(kept.samples.size() >= fullAfter && kept.samples.size() < r.expected.samples.size());
        workout beginning = r.expected;
        beginning.samples.resize(kept.samples.size());
        QVERIFY2(workoutfiles::sameSamples(kept, beginning).isEmpty(),
                 qPrintable(workoutfiles::sameSamples(kept, beginning)));

        // The next start, with space again.
        QVERIFY(room());
        workoutrecorder next(folder);
        QCOMPARE(next.finishJournals(), 1);
        QVERIFY(!QFile::exists(journalFile));
        const QString base = journalFile.chopped(int(qstrlen(".journal")));
        const QString difference = workoutfiles::compare(workoutrecorder::trimmed(beginning), base);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY2(earlier.check().isEmpty(), qPrintable(earlier.check()));
        QVERIFY2(leftovers(folder).isEmpty(), qPrintable(leftovers(folder).join(", ")));
    }

    // A journal whose run is still going (another data folder, the same workouts folder) is left
    // alone by the next start; that run writes it whole when it ends.
    void liveJournalLeftAlone()
    {
        QTemporaryDir dir;
        workoutrecorder first(dir.path());
        QSignalSpy written(&first, &workoutrecorder::written);
        rider r(first, false);
        for (int i = 0; i < 20; ++i)
            r.second(9, 1);
        const QStringList journals = QDir(dir.path()).entryList({"*.journal"});
        QCOMPARE(journals.size(), 1);
        const QString path = dir.filePath(journals.first());
        const QByteArray before = contents(path);

        workoutrecorder second(dir.path());
        QSignalSpy debug(&second, &workoutrecorder::debug);
        QCOMPARE(second.finishJournals(), 0);
        QCOMPARE(debug.count(), 1);
        QCOMPARE(debug.at(0).at(0).toString(), "workout journal left alone, its lock is held by process " +
                                                   QString::number(::getpid()) + " (" +
                                                   QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                                                   " on " + QSysInfo::machineHostName() + "): " + path);
        QCOMPARE(contents(path), before);
        QVERIFY(QDir(dir.path()).entryList({"*.fit"}).isEmpty());

        for (int i = 0; i < 10; ++i)
            r.second(10, 1);
        first.stop();
        QCOMPARE(written.count(), 1);
        QVERIFY(!QFile::exists(path) && !QFile::exists(journal::lockPath(path)));
        const QString difference = workoutfiles::compare(r.expected, baseOf(written.at(0).at(0).toString()));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // A journal's lock that names this process but that nothing holds was left by an earlier
    // life of the pid (a container started again): the journal is finished, not left alone.
    void lockOfThisPidLeftBehind()
    {
        QTemporaryDir killed;
        QTemporaryDir dir;
        workout w;
        {
            workoutrecorder recorder(killed.path());
            rider r(recorder, false);
            for (int i = 0; i < 10; ++i)
                r.second(8, 1);
            w = r.expected;
            const QString journalName = QDir(killed.path()).entryList({"*.journal"}).value(0);
            QVERIFY(QFile::copy(killed.filePath(journalName), dir.filePath(journalName)));
            QVERIFY(QFile::copy(journal::lockPath(killed.filePath(journalName)),
                                journal::lockPath(dir.filePath(journalName))));
        }
        workoutrecorder next(dir.path());
        QCOMPARE(next.finishJournals(), 1);
        QVERIFY(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".journal").isEmpty());
        const QString base = next.lastWritten();
        const QString difference = workoutfiles::compare(w, base);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // A journal with a good header and nothing else that reads: kept as it was under .bad, said
    // why, and no files made of it.
    void garbageBodyKeptAsBad()
    {
        QTemporaryDir dir;
        const earlierworkout earlier(dir.path());
        QByteArray bytes = "kestrun-workout 1 treadmill\n";
        for (int i = 0; i < 40; ++i)
            bytes += QByteArray::number(i * 7919 % 256, 16).repeated(i % 9 + 1) + (i % 5 ? " \x01\xff zz" : "") + '\n';
        const QString path = dir.filePath("workout-2026-03-01-090000.journal");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        workoutrecorder recorder(dir.path());
        QSignalSpy failed(&recorder, &workoutrecorder::failed);
        QCOMPARE(recorder.finishJournals(), 0);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(contents(path + ".bad"), bytes);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
                 "workout journal damaged: 40 of 40 lines unreadable, nothing to recover; kept as " + path + ".bad");
        QVERIFY(!QFile::exists(dir.filePath("workout-2026-03-01-090000.fit")));
        QVERIFY2(earlier.check().isEmpty(), qPrintable(earlier.check()));
        // Not taken for a journal again.
        workoutrecorder again(dir.path());
        QCOMPARE(again.finishJournals(), 0);
        QCOMPARE(contents(path + ".bad"), bytes);
    }

    // End to end from -simulate: the simulated training application runs the treadmill and
    // stops it, which ends the workout.
    void simulatedTreadmillRun()
    {
        QFETCH(QStringList, frontEnd);
        QTemporaryDir workouts;
        programrun run(frontEnd + QStringList({"-simulate", "domyos-treadmill", "-workouts", workouts.path()}),
                       {"QT_QPA_PLATFORM=offscreen"});
        QVERIFY(run.started());
        // Waited for before the signal is sent, so it is the application's stop that ends the
        // workout and not the end of the program.
        QVERIFY(run.waitForError("workout written: ", 90000));
        const QStringList fits = QDir(workouts.path()).entryList({"*.fit"});
        QCOMPARE(fits.size(), 1);
        const QString base = workouts.filePath(QFileInfo(fits.first()).completeBaseName());
        QString error;
        const QJsonObject fit = workoutfiles::decodeFit(base + ".fit", &error);
        QVERIFY2(!fit.isEmpty(), qPrintable(error));
        const workout w = fromFit(fit, false);
        QVERIFY(w.samples.size() >= 10);
        // The application's targets, 8 and 10 km/h, are in the records.
        bool eight = false, ten = false;
        for (const workoutsample &s : w.samples) {
            // Speeds come back from rounded m/s. 8 km/h is 2.2222 m/s with no end to the digits,
            // so an exact comparison could fail.
            eight = eight || qAbs(s.speedKmh - 8) < 0.01;
            ten = ten || qAbs(s.speedKmh - 10) < 0.01;
        }
        QVERIFY(eight && ten);
        const QString difference = workoutfiles::compare(w, base, 0, 1.0);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY(QDir(workouts.path()).entryList({"*.journal"}).isEmpty());
        run.signal(SIGINT);
        QVERIFY(run.finish());
    }

    // -no-workouts: the same run leaves no file, no folder and no line about workouts.
    void noWorkoutsRecordsNothing()
    {
        programrun run({"-no-gui", "-no-workouts", "-simulate", "domyos-treadmill"});
        QVERIFY(run.started());
        QVERIFY(run.waitForError("request to stop", 90000));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        // Checked after the program has ended, so whatever it writes on its way out counts too.
        QVERIFY(!QDir(run.dir.filePath("workouts")).exists());
        QVERIFY(!run.errorOutput().contains("workout"));
    }

    // A bike ride that Ctrl-C ends: the journal's samples are all in the files.
    void simulatedBikeRideEndsAtCtrlC()
    {
        QTemporaryDir workouts;
        programrun run({"-no-gui", "-simulate", "domyos-bike", "-workouts", workouts.path()});
        QVERIFY(run.started());
        QVERIFY(run.waitForError("workout started: ", 60000));
        QVERIFY(QTest::qWaitFor([&] { return run.errorOutput().count("simtrainingapp") > 0; }, 30000));
        // Eight seconds of riding leave a margin over the five samples asked for below.
        QTest::qWait(8000);
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QVERIFY(run.errorOutput().contains("workout written: "));
        const QStringList fits = QDir(workouts.path()).entryList({"*.fit"});
        QCOMPARE(fits.size(), 1);
        const QString base = workouts.filePath(QFileInfo(fits.first()).completeBaseName());
        QString error;
        const QJsonObject fit = workoutfiles::decodeFit(base + ".fit", &error);
        QVERIFY2(!fit.isEmpty(), qPrintable(error));
        const workout w = fromFit(fit, true);
        QVERIFY(w.samples.size() >= 5);
        const QString difference = workoutfiles::compare(w, base, 0, 1.0);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    // SIGKILL in the middle of a run: the next start finishes the journal into files.
    void killedRunFinishedAtNextStart()
    {
        QTemporaryDir workouts;
        QTemporaryDir kept;
        {
            programrun run({"-no-gui", "-simulate", "domyos-treadmill", "-workouts", workouts.path()});
            QVERIFY(run.started());
            QVERIFY(run.waitForError("workout started: ", 60000));
            QString journalName;
            workout w;
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const QStringList j = QDir(workouts.path()).entryList({"*.journal"});
                    return !j.isEmpty() && journal::read(workouts.filePath(journalName = j.first()), &w) &&
                           w.samples.size() >= 6;
                },
                60000));
            run.process.kill();
            QVERIFY(run.process.waitForFinished(10000));
            // The dead run's lock stays behind; the next start takes it over.
            QVERIFY(QFile::exists(journal::lockPath(workouts.filePath(journalName))));
            QVERIFY(QFile::copy(workouts.filePath(journalName), kept.filePath("killed.journal")));
            QVERIFY(QDir(workouts.path()).entryList({"*.fit"}).isEmpty());
        }
        workout recorded;
        QVERIFY(journal::read(kept.filePath("killed.journal"), &recorded));
        QVERIFY(recorded.samples.size() >= 6);
        programrun next({"-no-gui", "-simulate", "training-app", "-workouts", workouts.path()});
        QVERIFY(next.started());
        QVERIFY(next.waitForError("workout written: ", 30000));
        QVERIFY(QDir(workouts.path()).entryList({"*.journal"}).isEmpty());
        QVERIFY(QDir(workouts.path()).entryList({"*.lock"}).isEmpty());
        const QStringList fits = QDir(workouts.path()).entryList({"*.fit"});
        QCOMPARE(fits.size(), 1);
        const QString difference = workoutfiles::compare(workoutrecorder::trimmed(recorded),
                                                         workouts.filePath(QFileInfo(fits.first()).completeBaseName()));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        next.signal(SIGINT);
        QVERIFY(next.finish());
    }
};

QTEST_GUILESS_MAIN(tst_workout)
#include "tst_workout.moc"
