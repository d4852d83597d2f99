// kestrun -simulate for the TRX AppGate treadmill, the Echelon bike and the Toorx RFCOMM
// treadmill, run as a user runs it: the machine is found, polled, its values logged, and for the
// BLE families the simulated training application reads them through PaceRelay.
#include "programrun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Runs the program as a child process with -simulate, waits until the expected lines appear in its
// error output, then sends SIGINT and checks that it exits with code 0. Each test is paired with a
// _data function, whose table Qt Test feeds to it one row at a time, so each row is a fresh run of
// the program. One pair goes through the machines, the other through the ways to name a heart
// strap for the simulated bike.
class tst_simulateothers : public QObject
{
    Q_OBJECT
private slots:
    void simulate_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected");
        // The expected strings are regular expressions, so literal brackets are escaped. [1-9]
        // asks for a machine in motion: "Current speed: 8" matches, "Current speed: 0" does not.
        // The last entry of a row must also turn up in the log text.
        QTest::newRow("trx-treadmill") << "trx-treadmill"
                                       << QStringList{"Found new device: TOORX-",
                                                      "creating virtual treadmill interface...",
                                                      " >> f0 a0 01 01 92 // init",
                                                      "Current speed: [1-9]",
                                                      "simtrainingapp ready",
                                                      "simtrainingapp Treadmill Data: speed [1-9]",
                                                      "writing speed 8"};
        QTest::newRow("echelon-bike") << "echelon-bike" << QStringList{"Found new device: ECH-SPORT-",
                                                                       "creating virtual bike interface...",
                                                                       " >> f0 a1 00 91 // init",
                                                                       "Current Cadence: 65",
                                                                       "simtrainingapp ready",
                                                                       "simtrainingapp Indoor Bike Data: speed [1-9]",
                                                                       "writing resistance 6"};
        QTest::newRow("toorx-treadmill") << "toorx-treadmill"
                                         << QStringList{"Found new device: TRX ROUTE KEY ",
                                                        "Found new service: SerialPort\\(\\{00001101-",
                                                        "Serial port service found", "connected TRX ROUTE KEY ",
                                                        "write poll"};
    }

    void simulate()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        programrun run({"-simulate", name, "-no-gui"});
        QVERIFY(run.started());
        for (const QString &pattern : expected) {
            const QRegularExpression re(pattern);
            // Each search covers the whole output so far, so the order of the lines is not
            // checked, and a line that came early matches at once. The 25 s limit applies to each
            // pattern separately.
            QVERIFY2(QTest::qWaitFor([&] { return re.match(run.errorOutput()).hasMatch(); }, 25000),
                     qPrintable(pattern));
        }
        // Checked before the signal, so that the exit below is the answer to SIGINT and not an
        // earlier end. NormalExit then means the program handled the signal: a process killed by
        // it would be reported as CrashExit.
        QCOMPARE(run.process.state(), QProcess::Running);
        QVERIFY(run.logText().contains(QRegularExpression(expected.last())));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.process.exitCode(), 0);
        // Read after the exit, so that messages from the shutdown are searched as well.
        const QString err = run.errorOutput();
        QVERIFY(!err.contains("Fatal:"));
        QVERIFY(!err.contains("ERROR!!"));
    }

    // The bike reports no heart rate: the application decodes 0, unless a strap joins the air,
    // named on the command line or in the settings, whose rider's heart rate it then decodes.
    void heartStrap_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("heart");
        // The simulated rider's heart rate, from the warm-up on.
        const QString rider = "heart (9[5-9]|1[0-9][0-9]) bpm";
        QTest::newRow("no strap") << QStringList() << QString() << "heart 0 bpm";
        QTest::newRow("any") << QStringList{"-heart-strap", "any"} << QString() << rider;
        QTest::newRow("setting") << QStringList() << QString("HRM") << rider;
        // The setting is a name meant to match no strap, so a heart rate can appear only if the
        // command line wins.
        QTest::newRow("option over setting")
            << QStringList{"-heart-strap", "any"} << QString("nothing-like-it") << rider;
    }

    void heartStrap()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, setting);
        QFETCH(QString, heart);
        // Declared before the run and so destroyed after it: the directory stays in place while
        // the program may read it.
        QTemporaryDir config;
        if (!setting.isEmpty()) {
            QVERIFY(QDir(config.path()).mkpath("Moorvale"));
            QFile file(config.filePath("Moorvale/Kestrun.conf"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // QSettings keeps keys without a group under [General]. The file object ends with this
            // block, which closes and flushes it before the program starts.
            file.write("[General]\nheart_strap=" + setting.toUtf8() + "\n");
        }
        programrun run(QStringList{"-simulate", "echelon-bike", "-no-gui"} + arguments,
                       setting.isEmpty() ? QStringList() : QStringList{"XDG_CONFIG_HOME=" + config.path()});
        QVERIFY(run.started());
        // The dot does not match a line end, so the heart rate must stand on the same line as the
        // bike data. The rider's pattern accepts 95 to 199, so neither 0 nor 94 passes.
        const QRegularExpression re("simtrainingapp Indoor Bike Data: .*" + heart);
        QVERIFY2(QTest::qWaitFor([&] { return re.match(run.errorOutput()).hasMatch(); }, 25000), qPrintable(heart));
        const bool strap = heart != "heart 0 bpm";
        // Compared both ways: rows with a strap need both log lines, and the row without one must
        // show neither.
        QCOMPARE(run.errorOutput().contains("heart rate source: strap"), strap);
        QCOMPARE(run.errorOutput().contains("heart strap found: "), strap);
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_simulateothers)
#include "tst_simulateothers.moc"
