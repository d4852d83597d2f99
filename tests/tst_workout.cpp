#include "fitencoder.h"
#include "journal.h"
#include "programrun.h"
#include "workoutfiles.h"
#include "workoutrecorder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>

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
    return fitPath.left(fitPath.size() - 4);
}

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
        s.timeMs = (qint64(r.value("timestamp").toDouble()) + 631065600) * 1000;
        s.elapsed = (s.timeMs - (w.samples.isEmpty() ? s.timeMs : w.samples.first().timeMs)) / 1000.0;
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
        rider r(recorder, kind == "ride");
        int pauses = 0;
        if (kind == "run") {
            for (int i = 0; i < 600; ++i) {
                const bool standing = (i >= 100 && i < 130) || (i >= 400 && i < 459);
                const double speed = standing ? 0 : 6 + (i % 70) / 10.0;
                r.second(speed, -3 + (i % 100) / 10.0, 0, int(speed * 20), 0, i < 200 ? 0 : 90 + i % 80);
            }
        } else if (kind == "ride") {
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
        file.close();
        QString error;
        const QJsonObject fit = workoutfiles::decodeFit(file.fileName(), &error);
        QVERIFY2(!fit.isEmpty(), qPrintable(error));
        const QJsonArray records = fit.value("records").toArray();
        QCOMPARE(records.size(), 3);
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
        const workout moving = r.expected;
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
        r.nowMs -= 3600 * 1000;
        r.second(8);
        r.second(8);
        const QVector<workoutsample> &samples = recorder.current().samples;
        QCOMPARE(samples.size(), 12);
        QCOMPARE(samples.at(10).elapsed, samples.at(9).elapsed);
        QCOMPARE(samples.at(11).elapsed, samples.at(9).elapsed + 1);
    }

    void noMovementNoWorkout()
    {
        QTemporaryDir dir;
        {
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
        workoutrecorder recorder(killed.path());
        rider r(recorder, true);
        for (int i = 0; i < 45; ++i)
            r.second(22, 0, 70 + i, 250 + i * 3, 6, 140);
        const QStringList journals = QDir(killed.path()).entryList({"*.journal"});
        QCOMPARE(journals.size(), 1);
        QFile::copy(killed.filePath(journals.first()), next.filePath(journals.first()));
        QFile torn(next.filePath(journals.first()));
        QVERIFY(torn.open(QIODevice::Append));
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
        QTest::newRow("headless") << QStringList({"-no-gui"});
        QTest::newRow("desktop window") << QStringList();
    }

    // A damaged journal still becomes files that Garmin's decoder reads without a fault: what
    // does not read as a number is 0, a line of the wrong length is left out.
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
