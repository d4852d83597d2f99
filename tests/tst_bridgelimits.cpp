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
#include "requestlimits.h"
#include "simdomyostreadmill.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "trainprogram.h"
#include "treadmillride.h"

#include <QSignalSpy>
#include <QTest>

class tst_bridgelimits : public QObject, bridgebench
{
    Q_OBJECT

    // The limits every case runs under.
    static bridgeoptions limited()
    {
        bridgeoptions o;
        o.limits.maxSpeed = 10;
        o.limits.maxIncline = 4;
        return o;
    }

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

    void applicationHeldConsoleFree()
    {
        treadmillride ride(air, beltRamps(100, 100), limited());
        QVERIFY(ride.created.wait(3000));
        auto *driver = ride.driver();
        QVERIFY(driver);
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.isReady(), 8000);

        capture->clear();
        QVERIFY(ride.app.writeControlPoint(controlpoint::startOrResume()));
        QTRY_VERIFY_WITH_TIMEOUT(driver->currentSpeed() > 0, 5000);
        QVERIFY(ride.app.writeControlPoint(controlpoint::setTargetSpeed(15)));
        QTRY_COMPARE_WITH_TIMEOUT(ride.machine.targetSpeed(), 10.0, 5000);
        QVERIFY(capture->contains("virtualtreadmill requested speed 15 above the limit 10, held to 10"));
        QVERIFY(ride.app.writeControlPoint(controlpoint::setTargetInclination(8)));
        QTRY_COMPARE_WITH_TIMEOUT(ride.machine.targetIncline(), 4.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastTreadmill.speed, 10.0, 8000);
        // Reported at both targets: the driver holds none of its own any longer.
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentInclination(), 4.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentSpeed(), 10.0, 5000);
        QCOMPARE(highestTargets(ride.machine), qMakePair(100, 40));

        // The user raises the belt on the console: it is theirs, and stays.
        ride.machine.setTargetSpeed(14);
        ride.machine.setTargetIncline(6);
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentSpeed(), 14.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentInclination(), 6.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastTreadmill.speed, 14.0, 8000);
        QTest::qWait(1500);
        QCOMPARE(ride.machine.targetSpeed(), 14.0);
        QCOMPARE(ride.machine.targetIncline(), 6.0);
        QCOMPARE(highestTargets(ride.machine), qMakePair(100, 40));
        // An inclination the application asks for now goes out beside the console's speed.
        const int mark = ride.machine.frames().size();
        QVERIFY(ride.app.writeControlPoint(controlpoint::setTargetInclination(3)));
        QTRY_COMPARE_WITH_TIMEOUT(ride.machine.targetIncline(), 3.0, 5000);
        QCOMPARE(ride.machine.targetSpeed(), 14.0);
        int targetFrames = 0;
        for (const QByteArray &f : ride.machine.framesSince(mark))
            if (uint8_t(f.at(1)) == domyosframes::targets) {
                ++targetFrames;
                QVERIFY(domyosframes::targetInclineRaw(f) <= 40);
            }
        QVERIFY(targetFrames > 0);
        QCOMPARE(capture->count("above the limit"), 2);

        // Stopped and started again by the application: the belt resumes at the limits, not at
        // what the console last set.
        QVERIFY(ride.app.writeControlPoint(controlpoint::stopOrPause(1)));
        QTRY_COMPARE_WITH_TIMEOUT(ride.machine.speed(), 0.0, 5000);
        const int stopped = ride.machine.frames().size();
        QVERIFY(ride.app.writeControlPoint(controlpoint::startOrResume()));
        QTRY_VERIFY_WITH_TIMEOUT(ride.machine.speed() > 0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ride.machine.targetSpeed(), 10.0, 5000);
        QVERIFY(capture->contains("resume speed 14 above the limit 10, held to 10"));
        for (const QByteArray &f : ride.machine.framesSince(stopped))
            if (uint8_t(f.at(1)) == domyosframes::targets)
                QVERIFY(domyosframes::targetSpeedRaw(f) <= 100);
    }

    void programHeld()
    {
        treadmillbridge bridge(beltRamps(100, 100), limited());
        QVERIFY(bridge.polled());

        const auto program = startProgram(bridge.manager, {forcedRow(3, 6, 1), forcedRow(3, 16, 9)});

        QTRY_COMPARE_WITH_TIMEOUT(bridge.machine.targetSpeed(), 6.0, 5000);
        QCOMPARE(bridge.machine.targetIncline(), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(bridge.machine.targetSpeed(), 10.0, 6000);
        QTRY_COMPARE_WITH_TIMEOUT(bridge.machine.targetIncline(), 4.0, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("trainprogram ends!"), 6000);
        QCOMPARE(highestTargets(bridge.machine), qMakePair(100, 40));
        QVERIFY(capture->contains("trainprogram speed 16 above the limit 10, held to 10"));
        // The row's inclination goes out twice on a forced row change, held each time.
        QCOMPARE(capture->count("trainprogram incline 9 above the limit 4, held to 4"), 1);
    }
};

QTEST_GUILESS_MAIN(tst_bridgelimits)
#include "tst_bridgelimits.moc"
