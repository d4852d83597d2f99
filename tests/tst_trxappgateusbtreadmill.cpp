// The TRX AppGate driver on the simulated air: start-up, poll, status frames, requests the
// machine cannot take, the virtual treadmill, and lost links.
#include "airscope.h"
#include "bluetooth.h"
#include "leperipheral.h"
#include "logcapture.h"
#include "scriptedmachine.h"
#include "simradio.h"
#include "trxappgateframes.h"
#include "trxappgateusbtreadmill.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

class tst_trxappgateusbtreadmill : public QObject
{
    Q_OBJECT

    // The virtual treadmills, and with them their peripherals, are made on this air.
    airscope air;

    // Whatever a test leaves behind, even when it fails half way.
    struct rig : scriptedrig<trxappgateusbtreadmill>
    {
        trxappgateframes::status values;
        bool answer = true;
    };

    void start(rig &r, const QString &name)
    {
        r.machine = new scriptedmachine(name, trxappgateframes::serviceUuid(), trxappgateframes::writeUuid(),
                                        {trxappgateframes::notifyUuid()}, this);
        r.machine->onWrite = [&r](const QByteArray &v) {
            if (r.answer && v == trxappgateframes::poll())
                r.machine->notify(trxappgateframes::encodeStatus(r.values));
        };
        r.attach(new trxappgateusbtreadmill, name);
    }

    static bool onlyPolls(const QList<QByteArray> &writes)
    {
        for (const QByteArray &w : writes)
            if (w != trxappgateframes::poll())
                return false;
        return true;
    }

private slots:
    void initTestCase() { air.renew(); }

    void startupPollAndStatus()
    {
        rig r;
        r.values.speedKmh = 5.5;
        r.values.inclinationPercent = 5;
        r.values.caloriesKcal = 42;
        r.values.distanceKm = 1.23;
        r.values.elapsedSeconds = 75;
        start(r, "TOORX-30 0001");
        QTRY_VERIFY(r.driver->initDone);
        QVERIFY(r.driver->connected());
        QVERIFY(r.driver->VirtualDevice());
        QCOMPARE(r.log.count("creating virtual treadmill interface..."), 1);
        QVERIFY(r.log.indexOf("creating virtual treadmill interface...") <
                r.log.indexOf(QRegularExpression("descriptorWritten .*")));
        QVERIFY(r.log.contains("characteristic " + trxappgateframes::notifyUuid().toString()));
        QVERIFY(r.log.contains(" >> f0 a0 01 01 92 // init"));

        // The eight start-up frames in order, then polls only.
        QTRY_VERIFY(r.machine->received.size() >= 8 + 3);
        const QList<QByteArray> writes = r.machine->takeReceived();
        QCOMPARE(writes.mid(0, 8), trxappgateframes::startup());
        QVERIFY(onlyPolls(writes.mid(8)));
        QVERIFY(!r.log.contains(" >> f0 a2 01 d3 66 // noOp")); // polls are quiet

        QTRY_COMPARE(r.driver->currentSpeed(), 5.5);
        QCOMPARE(r.driver->currentInclination(), 5.0);
        QCOMPARE(r.driver->calories(), 42.0);
        QCOMPARE(r.driver->distanceKm, 1.23);
        QCOMPARE(r.driver->currentHeart(), uint8_t(0));
        QCOMPARE(r.driver->fanSpeed(), uint8_t(0));
        QVERIFY(r.log.contains("Current speed: 5.5"));
        QVERIFY(r.log.contains("Current incline: 5"));
        QVERIFY(r.log.contains("Current Elapsed from the treadmill (not used): 75"));

        // The machine moves: elapsed time, the calculated distance and the elevation follow.
        for (int i = 0; i < 10; ++i) {
            r.values.elapsedSeconds += 1;
            QTest::qWait(120);
        }
        QVERIFY(r.driver->elapsedSeconds > 0.5);
        QVERIFY(r.driver->odometer() > 0);
        QCOMPARE(r.driver->odometer(), r.driver->distanceCalculated);
        QVERIFY(r.driver->odometer() < 5.5 * 3 / 3600.0);
        QVERIFY(r.driver->elevationGain() > 0);
    }

    void standingStillIsNotCredited()
    {
        rig r;
        start(r, "TOORX-30 0002");
        QTRY_VERIFY(r.driver->initDone);
        // Stopped: the same frame again and again, which the driver drops as repeats.
        QTRY_VERIFY(r.log.contains("Current speed: 0"));
        QTest::qWait(1500);
        r.values.speedKmh = 10;
        QTRY_COMPARE(r.driver->currentSpeed(), 10.0);
        QCOMPARE(r.driver->odometer(), 0.0);
        r.values.elapsedSeconds = 1;
        QTRY_VERIFY(r.driver->odometer() > 0);
        QVERIFY(r.driver->odometer() < 10 * 1.0 / 3600.0);
    }

    void repeatsAndOtherLengthsIgnored()
    {
        rig r;
        r.answer = false;
        start(r, "TOORX-30 0003");
        QTRY_VERIFY(r.driver->initDone);
        r.values.speedKmh = 7;
        const QByteArray frame = trxappgateframes::encodeStatus(r.values);
        air->setRepeatNotifications(r.machine->address(), 2);
        r.machine->notify(frame);
        QTRY_COMPARE(r.log.count(" << " + QString::fromLatin1(frame.toHex(' '))), 3);
        QCOMPARE(r.log.count("Current speed: 7"), 1);
        air->setRepeatNotifications(r.machine->address(), 0);
        r.values.speedKmh = 9;
        r.machine->notify(trxappgateframes::encodeStatus(r.values).left(18));
        r.machine->notify(trxappgateframes::encodeStatus(r.values) + QByteArray(1, 0));
        QTRY_COMPARE(r.log.filter(QRegularExpression("^ << ")).size(), 5);
        QCOMPARE(r.driver->currentSpeed(), 7.0);
    }

    void requestsAreLoggedAndDropped()
    {
        rig r;
        r.values.speedKmh = 6;
        r.values.inclinationPercent = 2;
        start(r, "TOORX-30 0004");
        QTRY_VERIFY(r.driver->initDone);
        QTRY_COMPARE(r.driver->currentSpeed(), 6.0);
        QSignalSpy started(r.driver, &treadmill::tapeStarted);
        r.machine->takeReceived();

        // A speed request cancels the incline request of the same tick.
        r.driver->changeSpeedAndInclination(8, 3);
        QTRY_VERIFY(r.log.contains("writing speed 8"));
        QVERIFY(!r.driver->requestedSpeed);
        QVERIFY(!r.driver->requestedInclination);
        QVERIFY(!r.log.contains("writing incline 3"));

        r.driver->changeInclination(4);
        QTRY_VERIFY(r.log.contains("writing incline 4"));
        QVERIFY(!r.driver->requestedInclination);

        // The current values: nothing to log, cleared all the same.
        r.driver->changeSpeedAndInclination(6, 2);
        QTRY_VERIFY(!r.driver->requestedSpeed);
        QVERIFY(!r.driver->requestedInclination);
        QVERIFY(!r.log.contains("writing speed 6"));
        QVERIFY(!r.log.contains("writing incline 2"));

        r.driver->stop();
        QTRY_VERIFY(r.log.contains("stopping..."));
        QVERIFY(!r.driver->stopRequested);
        r.driver->fanUpRequested = true;
        QTRY_VERIFY(r.log.contains("increasing fan speed..."));
        r.driver->fanDownRequested = true;
        QTRY_VERIFY(r.log.contains("decreasing fan speed..."));
        r.driver->changeFanSpeed(3);
        QTest::qWait(250);
        QList<QByteArray> writes = r.machine->takeReceived();
        QVERIFY(!writes.isEmpty());
        QVERIFY(onlyPolls(writes)); // none of it reached the machine

        // A start request repeats the start-up sequence.
        r.driver->start();
        QVERIFY(started.wait(2000));
        QVERIFY(r.log.contains("starting..."));
        writes = r.machine->takeReceived();
        const int at = writes.indexOf(trxappgateframes::startup().first());
        QVERIFY(at >= 0);
        QCOMPARE(writes.mid(at, 8), trxappgateframes::startup());
    }

    void unconfirmedWritesAreBounded()
    {
        rig r;
        start(r, "TOORX-30 0005");
        QTRY_VERIFY(r.driver->initDone);
        air->setConfirmWrites(r.machine->address(), false);
        QTRY_VERIFY_WITH_TIMEOUT(r.log.contains(" exit for timeout"), 5000);
        air->setConfirmWrites(r.machine->address(), true);
        r.values.speedKmh = 3.3;
        QTRY_COMPARE_WITH_TIMEOUT(r.driver->currentSpeed(), 3.3, 8000);
    }

    void lostLinkKeepsTheVirtualTreadmill_data()
    {
        QTest::addColumn<bool>("duringStartup");
        QTest::newRow("while polling") << false;
        QTest::newRow("during the start-up frames") << true;
    }

    void lostLinkKeepsTheVirtualTreadmill()
    {
        QFETCH(bool, duringStartup);
        logcapture log;
        rig r;
        r.values.speedKmh = 4.5;
        r.machine = new scriptedmachine("TOORX-30 0006", trxappgateframes::serviceUuid(), trxappgateframes::writeUuid(),
                                        {trxappgateframes::notifyUuid()}, this);
        r.machine->onWrite = [&r](const QByteArray &v) {
            if (v == trxappgateframes::poll())
                r.machine->notify(trxappgateframes::encodeStatus(r.values));
        };
        int count = 0;
        if (duringStartup) {
            // The third start-up frame takes the link down before it is confirmed.
            r.machine->onWrite = [&](const QByteArray &v) {
                if (v != trxappgateframes::poll() && ++count == 2)
                    air->dropLinkOnNextWrite(r.machine->address());
                if (v == trxappgateframes::poll())
                    r.machine->notify(trxappgateframes::encodeStatus(r.values));
            };
        }
        bluetooth manager(true, "TOORX-30 0006");
        QSignalSpy connectedSpy(&manager, &bluetooth::deviceConnected);
        QVERIFY(connectedSpy.wait(3000));
        QPointer<bluetoothdevice> first = manager.device();
        QVERIFY(qobject_cast<trxappgateusbtreadmill *>(first));
        QTRY_VERIFY(first->VirtualDevice());
        QObject *virtualDevice = first->VirtualDevice();
        if (!duringStartup) {
            QTRY_COMPARE(first->currentSpeed(), 4.5);
            air->dropLink(r.machine->address());
        }
        QTRY_VERIFY(first.isNull());
        QTRY_VERIFY(manager.device());
        auto *second = qobject_cast<trxappgateusbtreadmill *>(manager.device());
        QVERIFY(second);
        QTRY_VERIFY_WITH_TIMEOUT(second->initDone, 5000);
        QCOMPARE(second->VirtualDevice(), virtualDevice);
        QTRY_COMPARE(second->currentSpeed(), 4.5);
        QVERIFY(log.contains("LowEnergy controller disconnected"));
        // Made once in the manager's run, by the first driver; the second one took it over.
        QCOMPARE(log.count("creating virtual treadmill interface..."), 1);
    }
};

QTEST_GUILESS_MAIN(tst_trxappgateusbtreadmill)
#include "tst_trxappgateusbtreadmill.moc"
