// -full-ftms end to end on the simulated air: the simulated Domyos console, the real manager and
// driver, the real PaceRelay with the complete profile and a training application that follows
// the FTMS standard. Its targets reach the belt only once it holds control, and the belt's values
// come back with the elapsed time. (Its own executable: PaceRelay lives for the process.)
#include "bluetooth.h"
#include "bridgebench.h"
#include "controlpoint.h"
#include "domyosframes.h"
#include "domyostreadmill.h"
#include "ftmscontrol.h"
#include "ftmsdata.h"
#include "requestlimits.h"
#include "simdomyostreadmill.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "treadmillride.h"

#include <QTest>

class tst_bridgefullftms : public QObject, bridgebench
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(openBench()); }

    void targetsReachTheBeltUnderControl()
    {
        treadmillride ride(air, beltRamps(100, 100), complete());
        ride.app.setStrict(true);
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.isReady(), 8000);
        QCOMPARE(ride.app.feature, QByteArray::fromHex("0814000003000000"));
        QCOMPARE(ride.app.speedRange, ftmscontrol::rangeValue(ftmscontrol::speedRange(requestlimits())));
        auto *driver = ride.driver();
        QVERIFY(driver);

        // Without control nothing reaches the belt.
        QCOMPARE(ask(ride.app, controlpoint::setTargetSpeed(9)), QByteArray::fromHex("800205"));
        QTest::qWait(1500);
        QVERIFY(ride.machine.targetSpeed() != 9.0);

        QCOMPARE(ask(ride.app, controlpoint::requestControl()), QByteArray::fromHex("800001"));
        QCOMPARE(ask(ride.app, controlpoint::startOrResume()), QByteArray::fromHex("800701"));
        // The driver writes no speed to a belt that has not started moving.
        QTRY_VERIFY_WITH_TIMEOUT(driver->currentSpeed() > 0, 5000);
        QCOMPARE(ask(ride.app, controlpoint::setTargetSpeed(9)), QByteArray::fromHex("800201"));
        QTRY_VERIFY_WITH_TIMEOUT(
            !ride.app.statuses.isEmpty() && ride.app.statuses.last() == QByteArray::fromHex("058403"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(ride.machine.targetSpeed(), 9.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastTreadmill.speed, 9.0, 8000);
        // Out of the family's range: refused, the belt keeps its target.
        QCOMPARE(ask(ride.app, controlpoint::setTargetSpeed(30)), QByteArray::fromHex("800203"));
        QTest::qWait(1500);
        QCOMPARE(ride.machine.targetSpeed(), 9.0);
        QVERIFY(ftmsdata::decode(ftmsdata::TreadmillData, ride.app.lastRaw.value(QBluetoothUuid(quint16(0x2acd))))
                    .fields.has(ftmsdata::ElapsedTime));
    }

    // Start and Stop pressed on the console reach the application as the user's statuses, with
    // the Training Status, though it never asked.
    void consoleStartAndStopNotified()
    {
        treadmillride ride(air, beltRamps(100), complete());
        connect(&ride.manager, &bluetooth::deviceConnected, this, [&] {
            if (auto *d = ride.driver())
                d->setLastSpeed(5);
        });
        ride.app.setStrict(true);
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.isReady(), 8000);
        auto *driver = ride.driver();
        QVERIFY(driver);
        capture->clear();
        ride.machine.pressStart();
        QTRY_VERIFY_WITH_TIMEOUT(driver->currentSpeed() > 0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.statuses.contains(QByteArray::fromHex("04")), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.trainingStatus, QByteArray::fromHex("000d"), 3000);
        QVERIFY(capture->contains("virtualtreadmill started on the machine"));
        ride.machine.pressStop();
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentSpeed(), 0.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.statuses.last(), QByteArray::fromHex("0201"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.trainingStatus, QByteArray::fromHex("0001"), 3000);
        QCOMPARE(ride.app.statuses.count(QByteArray::fromHex("04")), 1);
    }

    // The user's limit: a target the machine would take is refused above it and never reaches
    // the belt; one below it does.
    void targetAboveTheUserLimitRefused()
    {
        bridgeoptions limited = complete();
        limited.limits.maxSpeed = 10;
        treadmillride ride(air, beltRamps(100, 100), limited);
        ride.app.setStrict(true);
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.isReady(), 8000);
        auto *driver = ride.driver();
        QVERIFY(driver);
        capture->clear();
        QCOMPARE(ask(ride.app, controlpoint::requestControl()), QByteArray::fromHex("800001"));
        QCOMPARE(ask(ride.app, controlpoint::startOrResume()), QByteArray::fromHex("800701"));
        // The start resumes the belt at its last speed: a target sent before it is taken would
        // be overtaken by it.
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("starting..."), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(driver->currentSpeed() > 0, 5000);
        QCOMPARE(ask(ride.app, controlpoint::setTargetSpeed(12)), QByteArray::fromHex("800203"));
        QVERIFY(capture->contains("virtualtreadmill request above the user's limit refused 02 b0 04"));
        QCOMPARE(ask(ride.app, controlpoint::setTargetSpeed(8)), QByteArray::fromHex("800201"));
        QTRY_COMPARE_WITH_TIMEOUT(ride.machine.targetSpeed(), 8.0, 5000);
        for (const QByteArray &f : ride.machine.frames())
            if (f.size() > 1 && quint8(f.at(1)) == domyosframes::targets)
                QVERIFY(domyosframes::targetSpeedRaw(f) <= 100);
    }
};

QTEST_GUILESS_MAIN(tst_bridgefullftms)
#include "tst_bridgefullftms.moc"
