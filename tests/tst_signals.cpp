// The program's answer to each signal, in the middle of a workout on the simulated air: SIGHUP
// ends it as Ctrl-C does, SIGUSR1 writes the workout so far, the others leave it running; and the
// stand-alone virtual devices.
#include "journal.h"
#include "programrun.h"
#include "signalhandler.h"
#include "workoutfiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>

#include <csignal>

namespace {
QDir workoutsOf(const programrun &run)
{
    return QDir(run.dir.filePath(QStringLiteral("workouts")));
}

// The samples of the run's journal, -1 while there is none.
int journalSamples(const programrun &run)
{
    const QStringList journals = workoutsOf(run).entryList({QStringLiteral("*.journal")});
    workout w;
    if (journals.isEmpty() || !journal::read(workoutsOf(run).filePath(journals.first()), &w))
        return -1;
    return w.samples.size();
}

// The records of the only FIT file of the run, -1 when there is none or it does not decode.
int fitRecords(const programrun &run)
{
    const QStringList fits = workoutsOf(run).entryList({QStringLiteral("*.fit")});
    if (fits.size() != 1)
        return -1;
    QString error;
    const QJsonObject fit = workoutfiles::decodeFit(workoutsOf(run).filePath(fits.first()), &error);
    if (fit.isEmpty())
        qWarning("%s", qPrintable(error));
    return fit.isEmpty() ? -1 : fit.value(QStringLiteral("records")).toArray().size();
}

class signalrecorder : public SignalHandler
{
public:
    explicit signalrecorder(int mask) : SignalHandler(mask) {}
    bool handleSignal(int signal) override
    {
        got << signal;
        return true;
    }
    QList<int> got;
};

// The simulated treadmill's status lines, one a poll.
int polls(const programrun &run)
{
    return run.logText().count(QStringLiteral("Current speed: "));
}
} // namespace

class tst_signals : public QObject
{
    Q_OBJECT

private slots:
    // Each POSIX signal reaches handleSignal with its logical number, on the event loop; SIGPIPE
    // reaches nobody and ends nothing; the defaults come back with the handler's end.
    void logicalNumbers()
    {
        {
            signalrecorder handler(SignalHandler::SIG_INT | SignalHandler::SIG_TERM | SignalHandler::SIG_CLOSE |
                                   SignalHandler::SIG_HUP | SignalHandler::SIG_USR1 | SignalHandler::SIG_USR2 |
                                   SignalHandler::SIG_PIPE);
            for (int posix : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2})
                raise(posix);
            QTRY_COMPARE(handler.got, QList<int>({2, 4, 64, 128, 256}));
        }
        for (int posix : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2}) {
            struct sigaction now;
            sigaction(posix, nullptr, &now);
            QVERIFY(now.sa_handler == SIG_DFL);
        }
    }

    void duringAWorkout_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<QString>("line");
        QTest::newRow("SIGHUP") << int(SIGHUP) << true << "SIGHUP";
        QTest::newRow("SIGUSR1") << int(SIGUSR1) << false << "SIGUSR1: writing the workout so far";
        QTest::newRow("SIGUSR2") << int(SIGUSR2) << false << "SIGUSR2 ignored";
        QTest::newRow("SIGPIPE") << int(SIGPIPE) << false << QString();
        QTest::newRow("SIGTERM") << int(SIGTERM) << false << "SIGTERM ignored: the bridge ends on SIGINT or SIGHUP";
    }

    // A signal a few seconds into the simulated application's workout.
    void duringAWorkout()
    {
        QFETCH(int, signal);
        QFETCH(bool, ends);
        QFETCH(QString, line);
        programrun run({"-simulate", "domyos-treadmill", "-no-gui"});
        QVERIFY(run.started());
        const QString state = run.dir.filePath("status.xml");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(state) && journalSamples(run) >= 3, 60000);
        QVERIFY(workoutsOf(run).entryList({"*.fit"}).isEmpty());
        const int samples = journalSamples(run);

        run.signal(signal);
        if (ends) {
            QVERIFY(run.finish(20000));
            QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(run.process.exitCode(), 0);
            QVERIFY(!QFile::exists(state));
            const QString log = run.logText();
            const int at = log.indexOf(" " + line + "\"\n");
            QVERIFY2(at > 0, qPrintable(log.right(500)));
            QVERIFY(log.indexOf(" workout written: ", at) > at);
            // Finished: files written, journal gone.
            QVERIFY(fitRecords(run) >= samples);
            QCOMPARE(workoutsOf(run).entryList({"*.tcx"}).size(), 1);
            QVERIFY(workoutsOf(run).entryList({"*.journal"}).isEmpty());
            return;
        }

        if (!line.isEmpty())
            QVERIFY2(run.waitForError(" " + line + "\"\n", 10000), qPrintable(run.errorOutput().right(500)));
        // It lives on and polls the machine.
        const int pollsThen = polls(run);
        QTRY_VERIFY_WITH_TIMEOUT(polls(run) >= pollsThen + 10, 30000);
        QCOMPARE(run.process.state(), QProcess::Running);
        QVERIFY(QFile::exists(state));
        if (signal == SIGUSR1) {
            // The workout so far is on disk, and it goes on in its journal.
            const QString log = run.logText();
            const int next = log.indexOf(" " + line + "\"\n") + line.size() + 3;
            QVERIFY(log.mid(next, log.indexOf('\n', next) - next).contains(" workout written: "));
            QVERIFY(fitRecords(run) >= samples);
            QVERIFY(journalSamples(run) >= samples);
        }
        if (signal == SIGPIPE)
            QVERIFY(!run.logText().contains("SIGPIPE"));

        run.signal(SIGINT);
        QVERIFY(run.finish(20000));
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(!QFile::exists(state));
        QVERIFY(run.logText().contains(" SIGINT\"\n"));
    }

    void standalone_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("ready");
        QTest::newRow("treadmill") << QStringList({"-only-virtualtreadmill", "-no-gui", "-simulate", "training-app"})
                                   << "simtrainingapp ready, TreadmillProfile";
        QTest::newRow("bike") << QStringList({"-only-virtualbike", "-no-gui", "-simulate", "training-app"})
                              << "simtrainingapp ready, BikeProfile";
    }

    // A stand-alone virtual device lives through SIGUSR1, SIGUSR2 and SIGPIPE and ends at SIGHUP
    // as at Ctrl-C.
    void standalone()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, ready);
        programrun run(arguments);
        QVERIFY(run.started());
        QVERIFY2(run.waitForError(ready, 20000), qPrintable(run.errorOutput()));
        run.signal(SIGUSR1);
        QVERIFY(run.waitForError(" SIGUSR1 ignored\"\n"));
        run.signal(SIGPIPE);
        run.signal(SIGUSR2);
        // Had SIGPIPE ended it, nobody would answer SIGUSR2.
        QVERIFY(run.waitForError(" SIGUSR2 ignored\"\n"));
        QCOMPARE(run.process.state(), QProcess::Running);

        run.signal(SIGHUP);
        QVERIFY(run.finish(20000));
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(run.logText().contains(" SIGHUP\"\n"));
    }
};

QTEST_GUILESS_MAIN(tst_signals)
#include "tst_signals.moc"
