// The program as a user starts it: without an adapter, its log, its signals and its exit codes.
#include "programrun.h"
#include "scratchmount.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>

class tst_kestrun : public QObject
{
    Q_OBJECT
private slots:
    void headlessWithoutAdapter()
    {
        programrun run({"-no-gui"});
        QVERIFY(run.started());
        // This line comes after the version line, so once it is seen the checks below can read
        // both without waiting again.
        QVERIFY(run.waitForError("no bluetooth dongle found!"));
        const QString err = run.errorOutput();
        QVERIFY(err.contains("Debug:   version 1.3.1\n"));
        QVERIFY(err.contains(QRegularExpression("Debug:   \"[^\"]+ \\d{13} no bluetooth dongle found!\"\n")));
        QCOMPARE(run.logFiles().size(), 1);
        // The name carries the start time with underscores where a time has colons, and " +"
        // allows for a day of one digit padded with a second space.
        QVERIFY(run.logFiles().first().contains(
            QRegularExpression("^debug-\\w{3} \\w{3} +\\d+ \\d\\d_\\d\\d_\\d\\d \\d{4}\\.log$")));
        QVERIFY(run.logText().contains("Debug:   version 1.3.1\n"));
        QVERIFY(run.logText().contains("no bluetooth dongle found!"));

        // No machine is simulated here, so the test puts a state file in place itself to see which
        // signal removes it.
        QFile state(run.dir.filePath("status.xml"));
        QVERIFY(state.open(QIODevice::WriteOnly));
        state.write("<Gym/>");
        state.close();

        run.signal(SIGTERM);
        // Surviving a signal gives nothing to wait for, so SIGTERM gets half a second to take
        // effect before the process and the file are checked.
        QTest::qWait(500);
        QCOMPARE(run.process.state(), QProcess::Running);
        QVERIFY(QFile::exists(run.dir.filePath("status.xml")));

        run.signal(SIGINT);
        QVERIFY(run.finish());
        // The exit code has a meaning only after a normal exit; a process killed by the signal
        // would report CrashExit here.
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(!QFile::exists(run.dir.filePath("status.xml")));
        QVERIFY(run.logText().contains("SIGINT"));
    }

    void noLogWritesNothing()
    {
        programrun run({"-no-gui", "-no-log"});
        QVERIFY(run.started());
        // A silent run has no line to wait for, hence the fixed time. It covers the point where
        // the missing adapter would have been reported.
        QTest::qWait(1500);
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
        QCOMPARE(run.errorOutput(), QString());
        QVERIFY(run.logFiles().isEmpty());
    }

    void unknownSimulation()
    {
        programrun run({"-no-gui", "-simulate", "rowing-machine"});
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 2);
        QVERIFY(run.errorOutput().contains("unknown simulation \"rowing-machine\"; known: "));
        // The argument is refused before logging begins, so not even an empty log file may appear.
        QVERIFY(run.logFiles().isEmpty());
    }

    // A command line that cannot be run ends the program with code 2 and one line saying why,
    // before anything is made or written: nothing else on standard error (no application, no
    // log handler), no file in the working directory (log, state file) or the home (settings).
    void refusedCommandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::newRow("a typing slip") << QStringList{"-max-sped", "5"}
                                       << "unknown option -max-sped; did you mean -max-speed?";
        QTest::newRow("a bare word") << QStringList{"-no-gui", "stray"} << "unexpected argument \"stray\"";
        QTest::newRow("poll period as text")
            << QStringList{"-poll-device-time", "abc"}
            << "-poll-device-time takes a period in milliseconds from 100 to 1000, not \"abc\"";
        QTest::newRow("poll period 0")
            << QStringList{"-no-gui", "-poll-device-time", "0"}
            << "-poll-device-time takes a period in milliseconds from 100 to 1000, not \"0\"";
        QTest::newRow("poll period past 32 bits")
            << QStringList{"-no-gui", "-poll-device-time", "4294967296"}
            << "-poll-device-time takes a period in milliseconds from 100 to 1000, not \"4294967296\"";
        QTest::newRow("gain past a byte") << QStringList{"-bike-resistance-gain", "258"}
                                          << "-bike-resistance-gain takes a number from 0 to 255, not \"258\"";
        QTest::newRow("centrals with trailing text")
            << QStringList{"-no-gui", "-max-centrals", "5x"} << "-max-centrals takes a number from 1 to 16, not \"5x\"";
        QTest::newRow("a value last") << QStringList{"-no-gui", "-max-speed"} << "-max-speed needs a value";
        QTest::newRow("Qt's, misspelt") << QStringList{"-platfrom", "offscreen"}
                                        << "unknown option -platfrom; did you mean -platform?";
        QTest::newRow("power scale past its range") << QStringList{"-no-gui", "-power-scale", "3"}
                                                    << "-power-scale takes a number from 0.5 to 2, not \"3\"";
    }

    void refusedCommandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        programrun run(args);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 2);
        QCOMPARE(run.errorOutput(), "kestrun: " + said + "\n");
        QCOMPARE(QString::fromLocal8Bit(run.process.readAllStandardOutput()), QString());
        QVERIFY(run.logFiles().isEmpty());
        QCOMPARE(QDir(run.dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(QDir(run.home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
    }

    // Qt's own options still reach Qt: the platform named in the environment does not exist, so
    // the window comes up only on the one that -platform names.
    void qtOptionsReachQt()
    {
        programrun run({"-platform", "offscreen", "-style=Fusion", "-simulate", "domyos-treadmill", "-no-workouts"},
                       {"QT_QPA_PLATFORM=none-such"});
        QVERIFY(run.started());
        QVERIFY2(run.waitForError("writing speed 8", 30000), qPrintable(run.errorOutput()));
        QVERIFY(!run.errorOutput().contains("none-such"));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
    }

    void allowCentralTakesOnlyAnAddress()
    {
        programrun run({"-no-gui", "-allow-central", "my-phone"});
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 2);
        QVERIFY2(run.errorOutput().contains("kestrun: -allow-central takes a Bluetooth address such as "
                                            "00:11:22:33:44:55, not \"my-phone\""),
                 qPrintable(run.errorOutput()));
        QVERIFY(run.logFiles().isEmpty());
    }

    // The list is said once at start: the setting's, without what is no address, unless the
    // command line gives one.
    void allowListSaidAtStart_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("leftOut");
        // The stored value separates its entries by a comma and by a space. Both addresses come
        // out in upper case joined by a comma, and the word between them is reported as left out.
        QTest::newRow("setting") << QStringList{} << "00:11:22:33:44:55, 66:77:88:99:AA:BB (setting allow_central)"
                                 << true;
        // The command line replaces the setting altogether, so the bad word in the setting is not
        // reported either.
        QTest::newRow("command line wins")
            << QStringList{"-allow-central", "c0:ff:ee:00:00:01"} << "C0:FF:EE:00:00:01 (-allow-central)" << false;
    }
    void allowListSaidAtStart()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, said);
        QFETCH(bool, leftOut);
        QTemporaryDir config;
        {
            // The inner block ends the life of this QSettings, whose destructor writes the file,
            // before the program starts and reads it.
            QSettings s(config.filePath("Moorvale/Kestrun.conf"), QSettings::IniFormat);
            s.setValue("allow_central", "00:11:22:33:44:55, phone 66:77:88:99:aa:bb");
        }
        programrun run(QStringList{"-no-gui", "-simulate", "domyos-bike"} + args, {"XDG_CONFIG_HOME=" + config.path()});
        QVERIFY(run.started());
        const QString line = "Debug:   control points take writes only from " + said + "\n";
        QVERIFY2(run.waitForError(line, 20000), qPrintable(run.errorOutput()));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        // Counted after the exit, so a repetition at any time in the run would show.
        QCOMPARE(run.errorOutput().count("control points take writes only from"), 1);
        QCOMPARE(
            run.errorOutput().contains("Debug:   setting allow_central: not a Bluetooth address, left out: phone\n"),
            leftOut);
    }

    // A bike's power correction is said at start, with the option that gave it.
    void powerCorrectionSaidAtStart()
    {
        programrun run({"-no-gui", "-simulate", "domyos-bike", "-no-workouts", "-cps", "-power-scale", "1.1"});
        QVERIFY(run.started());
        QVERIFY2(run.waitForError("Debug:   bike power corrected: -power-scale 1.1\n", 20000),
                 qPrintable(run.errorOutput()));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.errorOutput().count("bike power corrected"), 1);
    }

    // Every start stores whether -miles was given, under the organisation and application names,
    // so a setting left by an earlier run never outlives the command line.
    void milesWrittenAtEveryStart()
    {
        // The three runs share one folder: the second starts with "true" stored by the first and
        // must overwrite it with "false".
        QTemporaryDir config;
        const QString file = config.filePath("Moorvale/Kestrun.conf");
        for (bool miles : {true, false, true}) {
            QStringList args = {"-no-gui", "-no-log"};
            if (miles)
                args << "-miles";
            programrun run(args, {"XDG_CONFIG_HOME=" + config.path()});
            QVERIFY(run.started());
            // A new QSettings for each poll picks up what the other process wrote. A key not
            // stored yet reads as an empty string, which equals neither expected text, so the
            // polling goes on.
            auto stored = [&] { return QSettings(file, QSettings::IniFormat).value("miles_unit").toString(); };
            QTRY_COMPARE_WITH_TIMEOUT(stored(), QString(miles ? "true" : "false"), 10000);
            run.signal(SIGINT);
            QVERIFY(run.finish());
        }
    }

    void versionLine()
    {
        programrun run({"-version", "-no-gui"});
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(run.process.readAllStandardOutput()), QString("kestrun 1.3.1\n"));
        QVERIFY(run.logFiles().isEmpty());
    }

    // -data-dir holds the log and the state file of a run, wherever it was started; the working
    // directory is left alone. The simulated application's session moves the belt, which writes
    // the state file, and Ctrl-C removes it from there.
    void dataDirHoldsLogAndStateFile()
    {
        // The relative path is resolved against the folder the program was started in, and the
        // program has to make both of its levels.
        programrun run({"-no-gui", "-simulate", "domyos-treadmill", "-data-dir", "runs/today"});
        QVERIFY(run.started());
        QVERIFY(run.waitForError("writing speed 8", 30000));
        const QDir data(run.dir.filePath("runs/today"));
        QTRY_VERIFY(data.exists("status.xml"));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
        QVERIFY(!data.exists("status.xml"));
        QVERIFY(run.logFiles().isEmpty());
        const QStringList logs = data.entryList({"debug-*.log"}, QDir::Files);
        QCOMPARE(logs.size(), 1);
        QFile log(data.filePath(logs.first()));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        QVERIFY(text.startsWith("Debug:   version 1.3.1\nDebug:   data folder " + data.absolutePath() + "\n"));
        QVERIFY(text.contains("SIGINT"));
        // Compared after the exit, when both copies are complete.
        QCOMPARE(text, run.errorOutput());
    }

    void dataDirThatCannotBeMade()
    {
        // A file where a folder of the path should be.
        QTemporaryDir dir;
        QFile file(dir.filePath("file"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        programrun run({"-no-gui", "-data-dir", dir.filePath("file/sub")});
        QVERIFY(run.finish());
        // Code 4 sets a folder that cannot be made apart from the 2 of a wrong argument.
        QCOMPARE(run.process.exitCode(), 4);
        QCOMPARE(run.errorOutput(), "kestrun: cannot create the data folder " + dir.filePath("file/sub") + "\n");
    }

    // Every folder the run writes is tried at start: one it cannot write ends the program with
    // exit 4 and the folder's name and the reason, before a log is opened or the machine is
    // touched (standard error holds that line and nothing else). Root ignores file modes, so
    // there the folder is a file system mounted read-only, or one filled to the last block;
    // other users get a folder without write permission.
    void unwritableFolderRefused_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("inWorkingDirectory");
        QTest::addColumn<QString>("refused");
        const QStringList ride{"-no-gui", "-simulate", "domyos-treadmill"};
        QTest::newRow("read-only data folder")
            << "read-only" << ride + QStringList{"-data-dir", "@"} << false << "cannot write the data folder @: ";
        QTest::newRow("read-only working directory (log, state file)")
            << "read-only" << ride << true << "cannot write the data folder @: ";
        QTest::newRow("read-only working directory, -no-log (the state file)")
            << "read-only" << ride + QStringList{"-no-log", "-no-workouts"} << true
            << "cannot write the data folder @: ";
        QTest::newRow("full data folder") << "full" << ride + QStringList{"-data-dir", "@"} << false
                                          << "cannot write the data folder @: No space left on device";
        QTest::newRow("read-only workouts folder")
            << "read-only" << ride + QStringList{"-workouts", "@"} << false << "cannot write the workouts folder @: ";
        QTest::newRow("full workouts folder") << "full" << ride + QStringList{"-workouts", "@"} << false
                                              << "cannot write the workouts folder @: No space left on device";
        QTest::newRow("a file in place of the workouts folder")
            << "file" << ride + QStringList{"-workouts", "@/sub"} << false << "cannot create the workouts folder @/sub";
        QTest::newRow("-no-workouts: the workouts folder is not written")
            << "read-only" << ride + QStringList{"-no-workouts", "-workouts", "@"} << false << "";
    }
    void unwritableFolderRefused()
    {
        QFETCH(QString, fault);
        QFETCH(QStringList, arguments);
        QFETCH(bool, inWorkingDirectory);
        QFETCH(QString, refused);
        const bool root = scratchmount::canMount();
        if (fault == "full" && !root)
            QSKIP("filling a file system of the test's own needs root");
        scratchmount mount(64, root && fault == "read-only");
        QString folder = mount.path();
        QString reason;
        if (fault == "file") {
            folder = mount.path() + "/file";
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
        } else if (root) {
            QVERIFY2(mount.mounted(), qPrintable(mount.whyNot()));
            if (fault == "full")
                QVERIFY(mount.fill());
            reason = fault == "full" ? "" : "Read-only file system";
        } else {
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0555) == 0);
            reason = "Permission denied";
        }
        for (QString &a : arguments)
            a.replace("@", folder);
        programrun run(arguments, {}, inWorkingDirectory ? mount.path() : QString());
        if (refused.isEmpty()) {
            QVERIFY2(run.waitForError("Found new device: ", 20000), qPrintable(run.errorOutput()));
            run.signal(SIGINT);
            QVERIFY(run.finish());
            QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(run.process.exitCode(), 0);
        } else {
            QVERIFY(run.finish());
            QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(run.process.exitCode(), 4);
            QCOMPARE(run.errorOutput(), "kestrun: " + QString(refused).replace("@", folder) + reason + "\n");
            QVERIFY(QDir(mount.path())
                        .entryList({"debug-*.log", "status.xml", ".kestrun-probe-*"}, QDir::Files | QDir::Hidden)
                        .isEmpty());
        }
        QVERIFY(run.logFiles().isEmpty() || !inWorkingDirectory);
        if (!root)
            ::chmod(QFile::encodeName(mount.path()).constData(), 0700);
    }

    void widgetsOnOffscreen()
    {
        programrun run({}, {"QT_QPA_PLATFORM=offscreen"});
        QVERIFY(run.started());
        QVERIFY(run.waitForError("no bluetooth dongle found!"));
        // One more second lets late warnings arrive, and shows that the window stays up without an
        // adapter.
        QTest::qWait(1000);
        QCOMPARE(run.process.state(), QProcess::Running);
        // Warnings of Qt's own Bluetooth stack about the missing adapter are not ours, nor is the
        // offscreen platform's notice that it has no window manager to pass size hints to.
        for (const QString &line : run.errorOutput().split('\n')) {
            if (line.startsWith("Warning:") || line.startsWith("Critical:"))
                QVERIFY2(line.contains("Bluez") || line.contains("bluetooth", Qt::CaseInsensitive) ||
                             line.contains("This plugin does not support propagateSizeHints()"),
                         qPrintable(line));
        }
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
    }
};

// The test itself needs no more than a core application; the window belongs to the child process.
QTEST_GUILESS_MAIN(tst_kestrun)
#include "tst_kestrun.moc"
