// The workouts through what goes wrong around the program, end to end: the kestrun program on
// the simulated air, with the simulated treadmill and training application, over a disk that
// fills up, beside a second run, and after a run that left a damaged journal. Every file is read
// back with Garmin's decoder.
#include "journal.h"
#include "programrun.h"
#include "scratchmount.h"
#include "workoutfiles.h"
#include "workoutrecorder.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {
const QStringList treadmill{"-no-gui", "-simulate", "domyos-treadmill"};
// A run with no machine: it only finishes what earlier runs left.
const QStringList nothingToRide{"-no-gui", "-simulate", "training-app"};

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString journalIn(const QString &folder)
{
    const QStringList j = QDir(folder).entryList({"*.journal"});
    return j.size() == 1 ? QDir(folder).filePath(j.first()) : QString();
}

// The journal's samples once it holds at least the given number.
bool journalHolds(const QString &folder, int samples, workout *w)
{
    return QTest::qWaitFor(
        [&] {
            const QString path = journalIn(folder);
            return !path.isEmpty() && journal::read(path, w) && w->samples.size() >= samples;
        },
        60000);
}

QString base(const QString &journalPath)
{
    return journalPath.chopped(int(qstrlen(".journal")));
}

// The files a fault must never leave: an empty one, or one half written.
QStringList leftovers(const QString &folder)
{
    QStringList found;
    for (const QFileInfo &f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        if ((f.size() == 0 && f.fileName() != "filler") || f.fileName().endsWith(".part"))
            found << f.fileName();
    return found;
}

// A workout an earlier run wrote into the folder, which every later run must leave as it is.
struct earlierworkout
{
    explicit earlierworkout(const QString &folder)
    {
        workoutrecorder recorder(folder);
        workoutreading r;
        r.speedKmh = 9;
        const qint64 start = QDateTime::currentMSecsSinceEpoch() - 86400 * 1000;
        for (int i = 0; i < 15; ++i) {
            r.odometerKm += 0.0025;
            recorder.feed(r, start + i * 1000);
        }
        expected = recorder.current();
        recorder.stop();
        base = recorder.lastWritten();
        fit = contents(base + ".fit");
    }
    QString check() const
    {
        if (fit.isEmpty())
            return "the earlier workout was not written";
        if (contents(base + ".fit") != fit)
            return "the earlier workout's FIT file changed";
        return workoutfiles::compare(expected, base);
    }
    workout expected;
    QString base;
    QByteArray fit;
};
} // namespace

class tst_workoutfaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(workoutfiles::sdkFolder() + "/node_modules/@garmin/fitsdk/package.json"),
                 qPrintable("Garmin's FIT decoder is missing from " + workoutfiles::sdkFolder() +
                            ": run scripts/install-deps --tests"));
    }

    // The workouts folder's disk fills up in the middle of a ride: the log and standard error say
    // so at once, no empty or half-written file appears, the journal stays, and the next start,
    // with space again, makes the files of it.
    void diskFullInTheMiddle()
    {
        if (!scratchmount::canMount())
            QSKIP("a file system of the test's own needs root; tst_workout fills the disk through the seam");
        scratchmount disk(64);
        QVERIFY2(disk.mounted(), qPrintable(disk.whyNot()));
        const earlierworkout earlier(disk.path());
        QVERIFY2(earlier.check().isEmpty(), qPrintable(earlier.check()));
        QString kept;
        {
            programrun run(treadmill + QStringList{"-workouts", disk.path()});
            QVERIFY(run.started());
            workout sofar;
            QVERIFY(journalHolds(disk.path(), 3, &sofar));
            QVERIFY(disk.fill());
            // The application stops the belt, which ends the workout.
            QVERIFY2(run.waitForError("Warning:   workout cannot be written: ", 90000), qPrintable(run.errorOutput()));
            kept = journalIn(disk.path());
            QVERIFY(!kept.isEmpty());
            const QString line = "Warning:   workout cannot be written: " + base(kept) +
                                 ".fit.part: No space left on device; its journal stays for the next start";
            QVERIFY2(run.errorOutput().contains(line), qPrintable(run.errorOutput()));
            QVERIFY(run.logText().contains(line));
            QVERIFY(!run.errorOutput().contains("workout written: " + base(kept)));
            QVERIFY(!QFile::exists(base(kept) + ".fit") && !QFile::exists(base(kept) + ".tcx"));
            QVERIFY2(leftovers(disk.path()).isEmpty(), qPrintable(leftovers(disk.path()).join(", ")));
            run.signal(SIGINT);
            QVERIFY(run.finish());
            QCOMPARE(run.process.exitCode(), 0);
        }
        workout recorded;
        int damaged = -1;
        QVERIFY(journal::read(kept, &recorded, &damaged));
        QCOMPARE(damaged, 0);
        QVERIFY(recorded.samples.size() >= 3);
        QVERIFY2(earlier.check().isEmpty(), qPrintable(earlier.check()));

        QVERIFY(disk.drain());
        programrun next(nothingToRide + QStringList{"-workouts", disk.path()});
        QVERIFY(next.started());
        QVERIFY2(next.waitForError("workout written: " + base(kept) + ".fit", 30000), qPrintable(next.errorOutput()));
        QVERIFY(!QFile::exists(kept));
        const QString difference = workoutfiles::compare(workoutrecorder::trimmed(recorded), base(kept));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY2(earlier.check().isEmpty(), qPrintable(earlier.check()));
        QVERIFY2(leftovers(disk.path()).isEmpty(), qPrintable(leftovers(disk.path()).join(", ")));
        next.signal(SIGINT);
        QVERIFY(next.finish());
    }

    // A second run on the same data folder ends with exit 5 and names the first; a run with a
    // data folder of its own but the same workouts folder leaves the first one's journal alone.
    // The first run's workout is written whole when it ends.
    void secondInstance()
    {
        QTemporaryDir data;
        QTemporaryDir otherData;
        QTemporaryDir workouts;
        const earlierworkout earlier(workouts.path());
        const QStringList shared{"-data-dir", data.path(), "-workouts", workouts.path()};
        programrun first(treadmill + shared);
        QVERIFY(first.started());
        workout sofar;
        QVERIFY(journalHolds(workouts.path(), 3, &sofar));
        const QString path = journalIn(workouts.path());

        programrun second(treadmill + shared);
        QVERIFY(second.finish());
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 5);
        const QRegularExpression said("^kestrun: the data folder " + QRegularExpression::escape(data.path()) +
                                      " is in use by process " + QString::number(first.process.processId()) +
                                      " \\(kestrun on [^ )]+\\)\n$");
        QVERIFY2(said.match(second.errorOutput()).hasMatch(), qPrintable(second.errorOutput()));
        // It wrote nothing: the one log is the first run's.
        QCOMPARE(QDir(data.path()).entryList({"debug-*.log"}).size(), 1);

        programrun beside(nothingToRide + QStringList{"-data-dir", otherData.path(), "-workouts", workouts.path()});
        QVERIFY(beside.started());
        const QString leftAlone = "workout journal left alone, its lock is held by process " +
                                  QString::number(first.process.processId()) + " (kestrun on ";
        QVERIFY2(beside.waitForError(leftAlone, 20000), qPrintable(beside.errorOutput()));
        QVERIFY(beside.errorOutput().contains("): " + path));
        beside.signal(SIGINT);
        QVERIFY(beside.finish());
        QCOMPARE(beside.process.exitCode(), 0);
        QVERIFY(QFile::exists(path));
        QVERIFY(!QFile::exists(base(path) + ".fit"));
        workout still;
        QVERIFY(journal::read(path, &still) && still.samples.size() >= sofar.samples.size());

        QVERIFY2(first.waitForError("workout written: " + base(path) + ".fit", 90000), qPrintable(first.errorOutput()));
        QVERIFY(!QFile::exists(path));
        QString error;
        const QJsonObject fit = workoutfiles::decodeFit(base(path) + ".fit", &error);
        QVERIFY2(!fit.isEmpty(), qPrintable(error));
        QVERIFY(fit.value("integrity").toBool() && fit.value("errors").toArray().isEmpty());
        // Every second the others saw is in the file, as it was.
        const QJsonArray records = fit.value("records").toArray();
        QVERIFY(records.size() >= still.samples.size());
        for (int i = 0; i < still.samples.size(); ++i) {
            const QJsonObject r = records.at(i).toObject();
            QCOMPARE(qint64(r.value("timestamp").toDouble()), still.samples.at(i).timeMs / 1000 - 631065600);
            QVERIFY(qAbs(r.value("speed").toDouble() - still.samples.at(i).speedKmh / 3.6) < 0.001);
        }
        QVERIFY2(earlier.check().isEmpty(), qPrintable(earlier.check()));
        first.signal(SIGINT);
        QVERIFY(first.finish());
        QCOMPARE(first.process.exitCode(), 0);
    }

    // Two runs started at once on one data folder: one goes on, the other ends with exit 5
    // before it writes a line, so the one log file is the first's alone.
    void startedTogether()
    {
        QTemporaryDir data;
        const QStringList args = treadmill + QStringList{"-data-dir", data.path(), "-no-workouts"};
        programrun a(args);
        programrun b(args);
        QVERIFY(QTest::qWaitFor([&] { return !a.started() || !b.started(); }, 20000));
        programrun &refused = a.started() ? b : a;
        programrun &running = a.started() ? a : b;
        // Already ended: what it said is all there is.
        refused.finish();
        QCOMPARE(refused.process.state(), QProcess::NotRunning);
        QCOMPARE(refused.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(refused.process.exitCode(), 5);
        QVERIFY(refused.errorOutput().startsWith("kestrun: the data folder " + data.path() + " is in use by process " +
                                                 QString::number(running.process.processId()) + " "));
        QVERIFY(running.waitForError("Found new device: "));
        running.signal(SIGINT);
        QVERIFY(running.finish());
        QCOMPARE(running.process.exitCode(), 0);
        const QStringList logs = QDir(data.path()).entryList({"debug-*.log"});
        QCOMPARE(logs.size(), 1);
        QCOMPARE(QString::fromUtf8(contents(QDir(data.path()).filePath(logs.first()))), running.errorOutput());
    }

    // A journal that an earlier run left with a good header and a damaged body: the next start
    // makes files of the lines that read, keeps the journal as .bad and says why in the log.
    void damagedJournalAtStart()
    {
        QTemporaryDir workouts;
        const earlierworkout earlier(workouts.path());
        const qint64 t = (QDateTime::currentMSecsSinceEpoch() / 1000 - 3600) * 1000;
        QByteArray bytes = "kestrun-workout 1 treadmill\n";
        workout good;
        for (int i = 0; i < 12; ++i) {
            workoutsample s;
            s.timeMs = t + i * 1000;
            s.elapsed = i;
            s.speedKmh = 8 + i % 3;
            s.distanceKm = 0.0025 * i;
            s.power = 100 + i;
            bytes += QByteArray::number(s.timeMs) + ' ' + QByteArray::number(s.elapsed) + ' ' +
                     QByteArray::number(s.speedKmh) + ' ' + QByteArray::number(s.distanceKm, 'g', 17) + " 0 0 0 " +
                     QByteArray::number(s.power) + " 0 0 0\n";
            good.samples.append(s);
            if (i % 4 == 1)
                bytes += "\x7f\x45\x4c\x46 garbage \xff\xfe\n";
        }
        const QString path = workouts.filePath("workout-damaged.journal");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        programrun run(nothingToRide + QStringList{"-workouts", workouts.path()});
        QVERIFY(run.started());
        const QString line =
            "Warning:   workout journal damaged: 3 of 15 lines unreadable, 12 samples recovered into " + base(path) +
            ".fit and .tcx; kept as " + path + ".bad\n";
        QVERIFY2(run.waitForError(line, 20000), qPrintable(run.errorOutput()));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QVERIFY(run.logText().contains(line));
        QCOMPARE(contents(path + ".bad"), bytes);
        QVERIFY(!QFile::exists(path));
        const QString difference = workoutfiles::compare(good, base(path));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QVERIFY2(earlier.check().isEmpty(), qPrintable(earlier.check()));
    }
};

QTEST_GUILESS_MAIN(tst_workoutfaults)
#include "tst_workoutfaults.moc"
