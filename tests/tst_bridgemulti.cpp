// Several training applications on one PaceRelay, end to end on the simulated air: the simulated
// Domyos console, the real manager and driver, the real PaceRelay and three training
// applications at once. Every one receives the values; in -full-ftms one holds control, the
// others are refused until it leaves; in the default profile anyone's request is carried out.
// (Its own executable: PaceRelay lives for the process.)
#include "bluetooth.h"
#include "bluetoothdevice.h"
#include "bridgebench.h"
#include "controlpoint.h"
#include "fitnessprofile.h"
#include "ftmscontrol.h"
#include "lecentral.h"
#include "quietapp.h"
#include "relaydevice.h"
#include "simcentral.h"
#include "simdomyosbike.h"
#include "simdomyostreadmill.h"
#include "simperipheral.h"
#include "simradio.h"
#include "treadmillride.h"

#include <QTest>

#include <memory>

class tst_bridgemulti : public QObject, bridgebench
{
    Q_OBJECT


    // Every application's value count grows, within the time.
    static bool allReceive(const QList<simtrainingapp *> &apps, int ms = 5000)
    {
        QList<int> before;
        for (simtrainingapp *a : apps)
            before << a->treadmillDataCount + a->indoorBikeDataCount;
        return QTest::qWaitFor(
            [&] {
                for (int i = 0; i < apps.size(); ++i)
                    if (apps.at(i)->treadmillDataCount + apps.at(i)->indoorBikeDataCount < before.at(i) + 2)
                        return false;
                return true;
            },
            ms);
    }

    // The bench's three applications, connected.
    struct three
    {
        std::unique_ptr<quietapp> a, b, c;
        QList<simtrainingapp *> all() const { return {a.get(), b.get(), c.get()}; }
    };
    three connectThree(simradio *air, bool strict)
    {
        three t{std::make_unique<quietapp>(air), std::make_unique<quietapp>(air), std::make_unique<quietapp>(air)};
        for (simtrainingapp *app : t.all()) {
            app->setStrict(strict);
            app->setAutoReconnect(false);
        }
        return t;
    }

    static simperipheral *relayOf(bluetooth &manager)
    {
        auto *device = manager.device() ? qobject_cast<relaydevice *>(manager.device()->VirtualDevice()) : nullptr;
        return device ? qobject_cast<simperipheral *>(device->peripheral()) : nullptr;
    }

private slots:
    void initTestCase() { QVERIFY(openBench()); }

    void anyoneIsHeardInTheDefaultProfile()
    {
        // The bike: the treadmill's driver carries its last speed on to the next driver.
        simdomyosbike machine;
        bluetooth manager(true, QString());
        three apps = connectThree(air, false);
        QTRY_VERIFY_WITH_TIMEOUT(apps.a->isReady() && apps.b->isReady() && apps.c->isReady(), 10000);
        QCOMPARE(ask(*apps.a, controlpoint::setTargetResistanceLevel(80)), QByteArray::fromHex("800401"));
        QTRY_COMPARE_WITH_TIMEOUT(machine.resistance(), 8, 5000);
        QCOMPARE(ask(*apps.b, controlpoint::setTargetResistanceLevel(50)), QByteArray::fromHex("800401"));
        QTRY_COMPARE_WITH_TIMEOUT(machine.resistance(), 5, 5000);
        // Each answer went to the one who asked.
        QCOMPARE(apps.a->responses.size(), 1);
        QCOMPARE(apps.b->responses.size(), 1);
        QCOMPARE(apps.c->responses.size(), 0);

        // One leaves: the other two keep their subscriptions.
        apps.b->disconnectFromPeer();
        simperipheral *relay = relayOf(manager);
        QVERIFY(relay);
        QTRY_COMPARE_WITH_TIMEOUT(relay->centrals().size(), 2, 5000);
        QVERIFY(allReceive({apps.a.get(), apps.c.get()}));
        QCOMPARE(ask(*apps.c, controlpoint::setTargetResistanceLevel(100)), QByteArray::fromHex("800401"));
        QTRY_COMPARE_WITH_TIMEOUT(machine.resistance(), 10, 5000);
    }

    void controlIsHeldByOneAndPassesOn()
    {
        treadmillbridge bridge(beltRamps(100), complete());
        three apps = connectThree(air, true);
        simtrainingapp &a = *apps.a, &b = *apps.b, &c = *apps.c;
        QTRY_VERIFY_WITH_TIMEOUT(a.isReady() && b.isReady() && c.isReady(), 10000);
        simperipheral *relay = relayOf(bridge.manager);
        QVERIFY(relay);
        QCOMPARE(relay->centrals().size(), 3);
        // Fewer than four: a fourth may still come.
        QVERIFY(relay->isAdvertising());
        QVERIFY(allReceive(apps.all()));

        QCOMPARE(ask(a, controlpoint::requestControl()), QByteArray::fromHex("800001"));
        QCOMPARE(ask(b, controlpoint::requestControl()), QByteArray::fromHex("800005"));
        QCOMPARE(ask(b, controlpoint::startOrResume()), QByteArray::fromHex("800705"));
        // Each answer goes to the one who asked.
        QCOMPARE(a.responses.size(), 1);
        QCOMPARE(c.responses.size(), 0);

        capture->clear();
        QCOMPARE(ask(a, controlpoint::startOrResume()), QByteArray::fromHex("800701"));
        // The driver writes no speed to a belt that has not started moving.
        QTRY_VERIFY_WITH_TIMEOUT(bridge.machine.speed() > 0, 5000);
        QCOMPARE(ask(a, controlpoint::setTargetSpeed(9)), QByteArray::fromHex("800201"));
        QTRY_COMPARE_WITH_TIMEOUT(bridge.machine.targetSpeed(), 9.0, 5000);
        // What the holder changed, every application hears.
        for (simtrainingapp *app : apps.all())
            QTRY_VERIFY_WITH_TIMEOUT(app->statuses.contains(QByteArray::fromHex("058403")), 3000);
        // The log says who asked.
        QVERIFY(capture->contains(QStringLiteral("new requested speed 9 (central ") + addressOf(a).toString() +
                                  QStringLiteral(")")));

        // The holder leaves: the others are told control is free, keep their values, and one of
        // them takes control.
        const int bStatuses = b.statuses.size();
        a.disconnectFromPeer();
        QTRY_COMPARE_WITH_TIMEOUT(relay->centrals().size(), 2, 5000);
        for (simtrainingapp *app : {&b, &c})
            QTRY_VERIFY_WITH_TIMEOUT(app->statuses.mid(bStatuses).contains(QByteArray(1, char(0xFF))), 3000);
        QVERIFY(allReceive({&b, &c}));
        QCOMPARE(ask(b, controlpoint::requestControl()), QByteArray::fromHex("800001"));
        QCOMPARE(ask(c, controlpoint::requestControl()), QByteArray::fromHex("800005"));
        QCOMPARE(ask(b, controlpoint::setTargetSpeed(7)), QByteArray::fromHex("800201"));
        QTRY_COMPARE_WITH_TIMEOUT(bridge.machine.targetSpeed(), 7.0, 5000);

        // A reset gives control up, and the one left is told.
        const int cStatuses = c.statuses.size();
        QCOMPARE(ask(b, controlpoint::reset()), QByteArray::fromHex("800101"));
        QTRY_VERIFY_WITH_TIMEOUT(c.statuses.mid(cStatuses).contains(QByteArray(1, char(0xFF))), 3000);
        QCOMPARE(ask(c, controlpoint::requestControl()), QByteArray::fromHex("800001"));
    }

    // One application stops listening while it stays connected: the others' values go on, it
    // gets none, and what it still subscribes to (the control point) keeps working.
    void anUnsubscribeIsOnlyItsOwn()
    {
        simdomyosbike machine;
        bluetooth manager(true, QString());
        three apps = connectThree(air, false);
        simtrainingapp &a = *apps.a, &b = *apps.b, &c = *apps.c;
        QTRY_VERIFY_WITH_TIMEOUT(a.isReady() && b.isReady() && c.isReady(), 10000);
        QVERIFY(allReceive(apps.all()));

        const int confirmed = b.subscriptionsConfirmed;
        QVERIFY(b.setSubscribed(fitnessprofile::IndoorBikeData, false));
        QTRY_COMPARE_WITH_TIMEOUT(b.subscriptionsConfirmed, confirmed + 1, 3000);
        const int silent = b.indoorBikeDataCount;
        QVERIFY(allReceive({&a, &c}));
        QVERIFY(allReceive({&a, &c}));
        QCOMPARE(b.indoorBikeDataCount, silent);
        QCOMPARE(relayOf(manager)->centrals().size(), 3);
        QCOMPARE(ask(b, controlpoint::setTargetResistanceLevel(60)), QByteArray::fromHex("800401"));
        QTRY_COMPARE_WITH_TIMEOUT(machine.resistance(), 6, 5000);

        // Subscribed again, it hears the values again.
        QVERIFY(b.setSubscribed(fitnessprofile::IndoorBikeData, true));
        QVERIFY(allReceive(apps.all()));
    }

    void advertisingStopsAtTheLimit()
    {
        simdomyostreadmill machine;
        bluetooth manager(true, QString());
        bridgeoptions two;
        two.maxCentrals = 2;
        manager.setOptions(two);
        three apps = connectThree(air, false);
        // Each one tries again, as real applications do, while PaceRelay is full.
        for (simtrainingapp *app : apps.all())
            app->setAutoReconnect(true);
        simperipheral *relay = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((relay = relayOf(manager)) && relay->centrals().size() == 2, 10000);
        QVERIFY(!relay->isAdvertising());
        QTest::qWait(500);
        QList<simtrainingapp *> in, out;
        for (simtrainingapp *app : apps.all())
            (relay->centrals().contains(addressOf(*app)) ? in : out) << app;
        QCOMPARE(in.size(), 2);
        QCOMPARE(relay->centrals().size(), 2);
        QVERIFY(!out.first()->isReady());
        // A place frees up: the third one comes in.
        in.first()->setAutoReconnect(false);
        in.first()->disconnectFromPeer();
        QTRY_VERIFY_WITH_TIMEOUT(out.first()->isReady(), 10000);
        QCOMPARE(relay->centrals().size(), 2);
        QVERIFY(allReceive({in.last(), out.first()}));
    }
};

QTEST_GUILESS_MAIN(tst_bridgemulti)
#include "tst_bridgemulti.moc"
