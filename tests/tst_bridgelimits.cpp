// The user's limits end to end on the simulated air: the simulated Domyos console, the real
// manager and driver, the real PaceRelay (default profile) and the simulated training
// application. Requests of the application and of a program reach the belt held to the limits;
// the console's own changes are the user's and are never pulled back. (Its own executable:
// PaceRelay lives for the process.)
#include "bluetooth.h"
#include "bridgebench.h"
#include "controlpoint.h"
#include "domyosframes.h"
#include "domyostreadmill.h"
#include "quietapp.h"
#include "requestlimits.h"
#include "simdomyostreadmill.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "trainprogram.h"

#include <QSignalSpy>
#include <QTest>

class tst_bridgelimits : public QObject, bridgebench
{
    Q_OBJECT

    // The highest speed and inclination (0.1 units) of the target frames the machine received.
    static QPair<int, int> highestTargets(const simdomyostreadmill &machine)
    {
        QPair<int, int> top{-1, -1};
        for (const QByteArray &f : machine.frames())
            if (f.size() > 1 && uint8_t(f.at(1)) == domyosframes::targets) {
                top.first = std::max<int>(top.first, domyosframes::targetSpeedRaw(f));
                top.second = std::max<int>(top.second, domyosframes::targetInclineRaw(f));
            }
        return top;
    }

private slots:
    void initTestCase() { QVERIFY(openBench()); }
    void init()
    {
        requestlimits &l = requestlimits::active();
        l.maxSpeed = 10;
        l.maxIncline = 4;
    }
    void cleanup() { requestlimits::active() = requestlimits(); }

    void applicationHeldConsoleFree()
    {
        simdomyostreadmill machine;
        simmachine::rates fast;
        fast.speed = 100;
        fast.incline = 100;
        machine.setRates(fast);
        bluetooth manager(true, QString());
        QSignalSpy created(&manager, &bluetooth::deviceConnected);
        quietapp app(air);
        QVERIFY(created.wait(3000));
        auto *driver = qobject_cast<domyostreadmill *>(manager.device());
        QVERIFY(driver);
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 8000);

        capture->clear();
        QVERIFY(app.writeControlPoint(controlpoint::startOrResume()));
        QTRY_VERIFY_WITH_TIMEOUT(driver->currentSpeed() > 0, 5000);
        QVERIFY(app.writeControlPoint(controlpoint::setTargetSpeed(15)));
        QTRY_COMPARE_WITH_TIMEOUT(machine.targetSpeed(), 10.0, 5000);
        QVERIFY(capture->contains("virtualtreadmill requested speed 15 above the limit 10, held to 10"));
        QVERIFY(app.writeControlPoint(controlpoint::setTargetInclination(8)));
        QTRY_COMPARE_WITH_TIMEOUT(machine.targetIncline(), 4.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app.lastTreadmill.speed, 10.0, 8000);
        // Reported at both targets: the driver holds none of its own any longer.
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentInclination(), 4.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentSpeed(), 10.0, 5000);
        QCOMPARE(highestTargets(machine), qMakePair(100, 40));

        // The user raises the belt on the console: it is theirs, and stays.
        machine.setTargetSpeed(14);
        machine.setTargetIncline(6);
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentSpeed(), 14.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentInclination(), 6.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app.lastTreadmill.speed, 14.0, 8000);
        QTest::qWait(1500);
        QCOMPARE(machine.targetSpeed(), 14.0);
        QCOMPARE(machine.targetIncline(), 6.0);
        QCOMPARE(highestTargets(machine), qMakePair(100, 40));
        // An inclination the application asks for now goes out beside the console's speed.
        const int mark = machine.frames().size();
        QVERIFY(app.writeControlPoint(controlpoint::setTargetInclination(3)));
        QTRY_COMPARE_WITH_TIMEOUT(machine.targetIncline(), 3.0, 5000);
        QCOMPARE(machine.targetSpeed(), 14.0);
        int targetFrames = 0;
        for (const QByteArray &f : machine.framesSince(mark))
            if (uint8_t(f.at(1)) == domyosframes::targets) {
                ++targetFrames;
                QVERIFY(domyosframes::targetInclineRaw(f) <= 40);
            }
        QVERIFY(targetFrames > 0);
        QCOMPARE(capture->count("above the limit"), 2);

        // Stopped and started again by the application: the belt resumes at the limits, not at
        // what the console last set.
        QVERIFY(app.writeControlPoint(controlpoint::stopOrPause(1)));
        QTRY_COMPARE_WITH_TIMEOUT(machine.speed(), 0.0, 5000);
        const int stopped = machine.frames().size();
        QVERIFY(app.writeControlPoint(controlpoint::startOrResume()));
        QTRY_VERIFY_WITH_TIMEOUT(machine.speed() > 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(machine.targetSpeed(), 10.0, 5000);
        QVERIFY(capture->contains("resume speed 14 above the limit 10, held to 10"));
        for (const QByteArray &f : machine.framesSince(stopped))
            if (uint8_t(f.at(1)) == domyosframes::targets)
                QVERIFY(domyosframes::targetSpeedRaw(f) <= 100);
    }

    void programHeld()
    {
        simdomyostreadmill machine;
        simmachine::rates fast;
        fast.speed = 100;
        fast.incline = 100;
        machine.setRates(fast);
        bluetooth manager(true, QString());
        QSignalSpy created(&manager, &bluetooth::deviceConnected);
        QVERIFY(created.wait(3000));
        QVERIFY(QTest::qWaitFor([&] { return machine.count(domyosframes::poll) > 0; }, 5000));

        auto row = [](int seconds, double speed, double incline) {
            trainrow r;
            r.duration = QTime(0, 0).addSecs(seconds);
            r.speed = speed;
            r.inclination = incline;
            r.forcespeed = true;
            return r;
        };
        trainprogram program({row(3, 6, 1), row(3, 16, 9)}, &manager);
        program.trainProgramSignals();
        capture->clear();
        manager.device()->start();

        QTRY_COMPARE_WITH_TIMEOUT(machine.targetSpeed(), 6.0, 5000);
        QCOMPARE(machine.targetIncline(), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(machine.targetSpeed(), 10.0, 6000);
        QTRY_COMPARE_WITH_TIMEOUT(machine.targetIncline(), 4.0, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("trainprogram ends!"), 6000);
        QCOMPARE(highestTargets(machine), qMakePair(100, 40));
        QVERIFY(capture->contains("trainprogram speed 16 above the limit 10, held to 10"));
        // The row's inclination goes out twice on a forced row change, held each time.
        QCOMPARE(capture->count("trainprogram incline 9 above the limit 4, held to 4"), 1);
    }
};

QTEST_GUILESS_MAIN(tst_bridgelimits)
#include "tst_bridgelimits.moc"
