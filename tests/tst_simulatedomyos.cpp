// kestrun -simulate domyos-treadmill as a user runs it: the log shows the console found and set
// up, PaceRelay created once the scan stopped, and the training application's session reaching
// the belt. The same without -no-gui (the desktop mode) on the offscreen platform.
#include "programrun.h"

#include <QTest>

#include <csignal>

class tst_simulatedomyos : public QObject
{
    Q_OBJECT

    static int at(const QString &text, const QString &line, int from = 0) { return text.indexOf(line, from); }

private slots:
    void headless()
    {
        programrun run({"-simulate", "domyos-treadmill", "-no-gui"});
        QVERIFY(run.started());
        QVERIFY(run.waitForError("writing incline 1.5", 30000));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);

        const QString log = run.logText();
        QVERIFY(log == run.errorOutput());
        // Found and connected.
        int i = at(log, "Found new device: Domyos-TC-");
        QVERIFY(i >= 0);
        for (const QString &line :
             {"Controller connected. Search services...", "serviceDiscovered {49535343-fe7d-4ae5-8fa9-9fafd205e455}",
              "serviceScanDone", "BTLE stateChanged ServiceDiscovered",
              "descriptorWritten Client Characteristic Configuration 01 00"}) {
            i = at(log, line, i);
            QVERIFY2(i >= 0, qPrintable(line));
        }
        // The whole start-up sequence, in order.
        for (const QString &frame :
             {"f0 c8 01 b9", "f0 c9 b9", "f0 a3 93", "f0 a4 94", "f0 a5 95", "f0 ab 9b", "f0 c4 03 b7"}) {
            i = at(log, " >> " + frame + " // init", i);
            QVERIFY2(i >= 0, qPrintable(frame));
        }
        i = at(log, " >> ff ff 8d // forceSpeedOrIncline speed=0 incline=0", i);
        QVERIFY(i >= 0);
        i = at(log, " >> 00 01 ff ff ff ff b6 // init", i);
        QVERIFY(i >= 0);
        // PaceRelay after the scan stopped, then the application's session.
        QVERIFY(at(log, "BTLE scanning stops") < at(log, "creating virtual treadmill interface..."));
        i = at(log, "creating virtual treadmill interface...", i);
        QVERIFY(i >= 0);
        for (const QString &line : {"simtrainingapp found PaceRelay", "simtrainingapp ready, TreadmillProfile",
                                    "simtrainingapp sends Start or Resume 07", "request to start", "starting...",
                                    "simtrainingapp sends Set Target Speed 02 20 03", "new requested speed 8",
                                    "writing speed 8", "new requested incline 1.5", "writing incline 1.5"}) {
            i = at(log, line, i);
            QVERIFY2(i >= 0, qPrintable(line));
        }
        QVERIFY(log.contains(" >> f0 ad ff ff 00 50 ff ff ff ff ff ff ff 00 00 ff ff ff ff ff // forceSpeedOrIncline "
                             "speed=8 incline=0"));
        // The incline asked for while the belt still speeds up keeps the speed it is heading for.
        QVERIFY(log.contains("forceSpeedOrIncline speed=8 incline=1.5"));
        QVERIFY(log.contains("simtrainingapp Treadmill Data: speed "));
        QVERIFY(!log.contains("Critical:"));
    }

    void desktopMode()
    {
        programrun run({"-simulate", "domyos-treadmill"}, {"QT_QPA_PLATFORM=offscreen"});
        QVERIFY(run.started());
        QVERIFY(run.waitForError("simtrainingapp ready, TreadmillProfile", 20000));
        QVERIFY(run.waitForError("request to start", 20000));
        QVERIFY(run.waitForError("starting...", 5000));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
        const QString log = run.logText();
        QVERIFY(log.contains(" >> f0 c8 01 b9 // init"));
        QVERIFY(log.contains("creating virtual treadmill interface..."));
        QVERIFY(log.contains("starting..."));
    }
};

QTEST_GUILESS_MAIN(tst_simulatedomyos)
#include "tst_simulatedomyos.moc"
