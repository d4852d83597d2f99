// The TRX AppGate treadmill end to end on the simulated air: the simulated machine, the manager,
// the real driver and the real virtual treadmill.
#include "airscope.h"
#include "blelink.h"
#include "bluetooth.h"
#include "controlpoint.h"
#include "logcapture.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "simtrxtreadmill.h"
#include "trxappgateframes.h"
#include "trxappgateusbtreadmill.h"
#include "virtualtreadmill.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

class tst_simtrxtreadmill : public QObject
{
    Q_OBJECT

    // The virtual treadmills, and with them their peripherals, are made on this air.
    airscope air;

    static trxappgateusbtreadmill *driverOf(bluetooth &manager)
    {
        return qobject_cast<trxappgateusbtreadmill *>(manager.device());
    }

private slots:
    void initTestCase() { air.renew(); }

    void machineAnswersPollsOnly()
    {
        simtrxtreadmill machine;
        QVERIFY(machine.name().startsWith("TOORX-"));
        QVERIFY(machine.isAdvertising());
        machine.setTargetSpeed(7.5);
        machine.setTargetIncline(3);
        machine.settle();
        logcapture log;
        bluetooth manager(true, machine.name());
        QTRY_VERIFY(driverOf(manager));
        trxappgateusbtreadmill *driver = driverOf(manager);
        QTRY_COMPARE(driver->currentSpeed(), 7.5);
        QCOMPARE(driver->currentInclination(), 3.0);
        QCOMPARE(machine.startupFrames(), 8);
        QCOMPARE(machine.rejected(), 0);
        QVERIFY(machine.polls() > 0);
        QCOMPARE(machine.frames().mid(0, 8), trxappgateframes::startup());
        QCOMPARE(trxappgateframes::checksum(machine.lastStatus().left(18)), uint8_t(machine.lastStatus().back()));
        QVERIFY(log.contains("Found new device: " + machine.name()));

        // A frame with a bad checksum is refused by the module.
        const int rejected = machine.rejected();
        driver->link->send(QByteArray::fromHex("f0a201d300"), gattwrite::await::confirmation, QString(), true);
        QTRY_COMPARE(machine.rejected(), rejected + 1);
    }

    void valuesFollowTheBelt()
    {
        simtrxtreadmill machine;
        bluetooth manager(true, machine.name());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        trxappgateusbtreadmill *driver = driverOf(manager);
        QCOMPARE(driver->currentSpeed(), 0.0);

        // The runner starts the belt and raises speed and incline on the console.
        machine.pressStart();
        for (int i = 0; i < 12; ++i)
            machine.pressSpeedUp();
        machine.pressInclineUp();
        machine.pressInclineUp();
        QCOMPARE(machine.targetSpeed(), 6.8);
        machine.settle();
        QTRY_COMPARE(driver->currentSpeed(), 6.8);
        QCOMPARE(driver->currentInclination(), 2.0);
        QCOMPARE(driver->currentHeart(), uint8_t(0));
        QTRY_VERIFY_WITH_TIMEOUT(driver->calories() >= 1, 10000);
        QTRY_VERIFY(driver->distanceKm >= 0.01);
        QVERIFY(driver->odometer() > 0);
        QVERIFY(driver->elevationGain() > 0);
        QVERIFY(driver->elapsedSeconds > 0);

        machine.pressStop();
        machine.settle();
        QTRY_COMPARE(driver->currentSpeed(), 0.0);
        const double elapsed = driver->elapsedSeconds;
        QTest::qWait(600);
        QCOMPARE(driver->elapsedSeconds, elapsed); // time stands while the belt does
    }

    void requestsReachNoFrame()
    {
        simtrxtreadmill machine;
        machine.setTargetSpeed(5);
        machine.settle();
        logcapture log;
        bluetooth manager(true, machine.name());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        trxappgateusbtreadmill *driver = driverOf(manager);
        QTRY_COMPARE(driver->currentSpeed(), 5.0);
        const int frames = machine.frames().size();
        driver->changeInclination(4);
        driver->changeSpeed(9);
        driver->stop();
        QTRY_VERIFY(log.contains("stopping..."));
        QVERIFY(log.contains("writing speed 9"));
        QVERIFY(!log.contains("writing incline 4"));
        QTest::qWait(300);
        for (const QByteArray &f : machine.frames().mid(frames))
            QCOMPARE(f, trxappgateframes::poll());
        QCOMPARE(machine.targetSpeed(), 5.0);
        QCOMPARE(driver->currentSpeed(), 5.0);
    }

    void trainingApplicationThroughPaceRelay()
    {
        simtrxtreadmill machine;
        machine.setTargetSpeed(8.5);
        machine.setTargetIncline(2);
        machine.settle();
        logcapture log;
        bluetooth manager(true, machine.name());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        QPointer<trxappgateusbtreadmill> driver = driverOf(manager);
        QTRY_COMPARE(driver->currentSpeed(), 8.5);

        simtrainingapp app(nullptr, air);
        app.setVerbose(false);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 5000);
        QCOMPARE(app.foundProfile(), simtrainingapp::TreadmillProfile);
        QTRY_COMPARE_WITH_TIMEOUT(app.lastTreadmill.speed, 8.5, 3000);
        QCOMPARE(app.lastTreadmill.inclination, 2.0);
        // This machine's PaceRelay always has the heart-rate service.
        QTRY_VERIFY_WITH_TIMEOUT(app.heartRateCount > 0, 3000);
        QCOMPARE(app.lastHeart.heart, 0);

        // An incline and then a speed request within one tick: the speed request is logged and
        // cancels the incline; neither reaches the machine.
        const int frames = machine.frames().size();
        driver->pollTimer->stop();
        QVERIFY(app.writeControlPoint(controlpoint::setTargetInclination(3)));
        QVERIFY(app.writeControlPoint(controlpoint::setTargetSpeed(10)));
        QTRY_VERIFY(driver->requestedSpeed == 10 && driver->requestedInclination == 3);
        driver->pollTimer->start();
        QTRY_VERIFY(log.contains("writing speed 10"));
        QTest::qWait(300);
        QVERIFY(!log.contains("writing incline 3"));
        QCOMPARE(driver->requestedSpeed, -1.0);
        QCOMPARE(driver->requestedInclination, -1.0);
        for (const QByteArray &f : machine.frames().mid(frames))
            QCOMPARE(f, trxappgateframes::poll());
        QCOMPARE(machine.targetSpeed(), 8.5);
        QCOMPARE(app.lastTreadmill.speed, 8.5);

        // The machine is lost and found again: the application stays connected to PaceRelay and
        // reads the new driver's values.
        machine.dropLink();
        QTRY_VERIFY(driver.isNull());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        machine.setTargetSpeed(11);
        machine.settle();
        QTRY_COMPARE_WITH_TIMEOUT(app.lastTreadmill.speed, 11.0, 5000);
        QCOMPARE(app.disconnections, 0);
        QCOMPARE(app.connections, 1);
    }

    // The driver of a lost link may live on a while (its deletion is held by a wait): PaceRelay
    // must not publish its last values meanwhile, nor hand it the application's requests.
    void lostLinkDetachesFromPaceRelay()
    {
        simtrxtreadmill machine;
        machine.setTargetSpeed(8.5);
        machine.settle();
        logcapture log;
        bluetooth manager(true, machine.name());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        QPointer<trxappgateusbtreadmill> driver = driverOf(manager);
        QTRY_COMPARE(driver->currentSpeed(), 8.5);
        simtrainingapp app(nullptr, air);
        app.setVerbose(false);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app.lastTreadmill.speed, 8.5, 3000);
        auto *device = qobject_cast<virtualtreadmill *>(driver->VirtualDevice());
        QVERIFY(device);
        QCOMPARE(device->attachedTreadmill(), driver.data());

        treadmill *attachedAtLoss = driver;
        bool reported = false;
        // Ends with this function, whatever the driver's fate.
        QObject listener;
        connect(driver, &bluetoothdevice::disconnected, &listener, [&] {
            if (reported)
                return;
            reported = true;
            attachedAtLoss = device->attachedTreadmill();
            driver->beginWait();
        });
        // Switched off, so that no next driver takes the machine meanwhile.
        machine.powerOff();
        QTRY_VERIFY(reported);
        QCOMPARE(attachedAtLoss, static_cast<treadmill *>(nullptr));

        const QString idle = QStringLiteral("virtualtreadmill no treadmill attached");
        QTRY_VERIFY_WITH_TIMEOUT(log.count(idle) >= 1, 3000);
        const int data = app.treadmillDataCount;
        QTRY_VERIFY_WITH_TIMEOUT(log.count(idle) >= 2, 3000);
        // A standing belt, not the last speed. The value logged as sent reaches the application
        // through the air a moment later.
        QTRY_VERIFY_WITH_TIMEOUT(app.treadmillDataCount > data, 3000);
        QCOMPARE(app.lastTreadmill.speed, 0.0);
        QVERIFY(app.writeControlPoint(controlpoint::setTargetSpeed(12)));
        QTRY_VERIFY(log.contains("virtualtreadmill no treadmill attached, request dropped"));
        QVERIFY(driver);
        QCOMPARE(driver->requestedSpeed, -1.0);

        driver->endWait();
        QTRY_VERIFY(driver.isNull());
        // The machine back on: its new driver feeds the same PaceRelay.
        machine.setTargetSpeed(6);
        machine.settle();
        machine.powerOn();
        QTRY_VERIFY_WITH_TIMEOUT(driverOf(manager) && driverOf(manager)->initDone, 5000);
        QCOMPARE(device->attachedTreadmill(), driverOf(manager));
        QTRY_COMPARE_WITH_TIMEOUT(app.lastTreadmill.speed, 6.0, 3000);
        QCOMPARE(app.disconnections, 0);
    }

    void faultsOnTheLink()
    {
        simtrxtreadmill machine;
        machine.setTargetSpeed(10);
        machine.settle();
        logcapture log;
        bluetooth manager(true, machine.name());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        QPointer<trxappgateusbtreadmill> first = driverOf(manager);
        QTRY_COMPARE(first->currentSpeed(), 10.0);
        QObject *virtualDevice = first->VirtualDevice();
        QVERIFY(qobject_cast<virtualtreadmill *>(virtualDevice));

        // Garbage and a silent spell change nothing and break nothing. (Any 19 bytes would be
        // taken as a status frame: the module's frames are not checked.)
        machine.sendGarbage(18);
        machine.sendGarbage(40);
        machine.sendGarbage(QByteArray::fromHex("f0b201"));
        machine.setSilent(true);
        machine.setTargetSpeed(12);
        machine.settle();
        QTest::qWait(500);
        QVERIFY(first);
        QCOMPARE(first->currentSpeed(), 10.0);
        machine.setSilent(false);
        QTRY_COMPARE(first->currentSpeed(), 12.0);

        // The link drops: a new driver on the same virtual treadmill, which follows it.
        machine.dropLink();
        QTRY_VERIFY(first.isNull());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        trxappgateusbtreadmill *second = driverOf(manager);
        QCOMPARE(second->VirtualDevice(), virtualDevice);
        QCOMPARE(qobject_cast<virtualtreadmill *>(virtualDevice)->attachedTreadmill(), second);
        QTRY_COMPARE(second->currentSpeed(), 12.0);
        QCOMPARE(machine.connections(), 2);

        // It drops again in the middle of a write.
        QPointer<trxappgateusbtreadmill> third = second;
        machine.dropLinkOnNextWrite();
        QTRY_VERIFY(third.isNull());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        QCOMPARE(driverOf(manager)->VirtualDevice(), virtualDevice);
        QTRY_COMPARE(driverOf(manager)->currentSpeed(), 12.0);
        QVERIFY(log.count("LowEnergy controller disconnected") >= 2);
    }
};

QTEST_GUILESS_MAIN(tst_simtrxtreadmill)
#include "tst_simtrxtreadmill.moc"
