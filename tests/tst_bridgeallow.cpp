// The user's allow-list end to end on the simulated air: the simulated Domyos console, the real
// manager and driver, the real PaceRelay and two training applications, one on the list and one
// not. The listed one drives the machine; the other is refused and logged, and what it asked for
// never reaches the console, while both receive the values. (Its own executable: PaceRelay lives
// for the process.)
#include "bluetooth.h"
#include "bridgebench.h"
#include "centralallowlist.h"
#include "controlpoint.h"
#include "domyosframes.h"
#include "quietapp.h"
#include "relaydevice.h"
#include "simcentral.h"
#include "simdomyosbike.h"
#include "simperipheral.h"
#include "simradio.h"
#include "treadmillride.h"

#include <QTest>

class tst_bridgeallow : public QObject, bridgebench
{
    Q_OBJECT


    // The listed application and the other one, connected; the list holds the first.
    struct pair
    {
        quietapp listed, other;
        explicit pair(simradio *air) : listed(air), other(air)
        {
            listed.setAutoReconnect(false);
            other.setAutoReconnect(false);
        }
    };
    bool connectPair(pair &p, bluetooth &manager)
    {
        if (!QTest::qWaitFor([&] { return p.listed.isReady() && p.other.isReady(); }, 10000))
            return false;
        auto *device = manager.device() ? qobject_cast<relaydevice *>(manager.device()->VirtualDevice()) : nullptr;
        if (!device)
            return false;
        centralallowlist list;
        list.addresses = {QBluetoothAddress(QStringLiteral("AA:BB:CC:DD:EE:01")), addressOf(p.listed)};
        device->setAllowedCentrals(list);
        return true;
    }

    static bool bothReceive(pair &p)
    {
        const int a = p.listed.treadmillDataCount + p.listed.indoorBikeDataCount;
        const int b = p.other.treadmillDataCount + p.other.indoorBikeDataCount;
        return QTest::qWaitFor(
            [&] {
                return p.listed.treadmillDataCount + p.listed.indoorBikeDataCount >= a + 2 &&
                       p.other.treadmillDataCount + p.other.indoorBikeDataCount >= b + 2;
            },
            5000);
    }

private slots:
    void initTestCase() { QVERIFY(openBench()); }

    void defaultBike()
    {
        simdomyosbike machine;
        bluetooth manager(true, QString());
        pair apps(air);
        QVERIFY(connectPair(apps, manager));
        const QString other = addressOf(apps.other).toString();
        capture->clear();

        QCOMPARE(ask(apps.other, controlpoint::setTargetResistanceLevel(120)), QByteArray::fromHex("800405"));
        QCOMPARE(ask(apps.listed, controlpoint::setTargetResistanceLevel(80)), QByteArray::fromHex("800401"));
        QTRY_COMPARE_WITH_TIMEOUT(machine.resistance(), 8, 5000);
        QCOMPARE(ask(apps.other, controlpoint::setTargetResistanceLevel(140)), QByteArray::fromHex("800405"));
        QCOMPARE(ask(apps.listed, controlpoint::setTargetResistanceLevel(50)), QByteArray::fromHex("800401"));
        QTRY_COMPARE_WITH_TIMEOUT(machine.resistance(), 5, 5000);
        // Every target frame the console received came from the listed application.
        QList<int> levels;
        for (const QByteArray &f : machine.frames())
            if (f.size() > 10 && uint8_t(f.at(1)) == domyosframes::targets && !levels.contains(int8_t(f.at(10))))
                levels << int8_t(f.at(10));
        QVERIFY2(!levels.contains(12) && !levels.contains(14), qPrintable(QString::number(levels.size())));
        QVERIFY(levels.contains(8) && levels.contains(5));

        QCOMPARE(capture->count(QStringLiteral("virtualbike control point write refused, central ") + other +
                                QStringLiteral(" not on the allow-list: 04 78 (central ") + other + ")"),
                 1);
        QCOMPARE(capture->count(QStringLiteral(" control point write refused, ")), 2);
        QCOMPARE(capture->count(QStringLiteral("new requested resistance")), 2);
        QVERIFY(bothReceive(apps));
    }

    void fullTreadmill()
    {
        treadmillbridge bridge(beltRamps(100), complete());
        pair apps(air);
        apps.listed.setStrict(true);
        apps.other.setStrict(true);
        QVERIFY(connectPair(apps, bridge.manager));
        capture->clear();

        // Control is free, and still the other one does not get it.
        QCOMPARE(ask(apps.other, controlpoint::requestControl()), QByteArray::fromHex("800005"));
        QCOMPARE(ask(apps.other, controlpoint::startOrResume()), QByteArray::fromHex("800705"));
        QCOMPARE(ask(apps.listed, controlpoint::requestControl()), QByteArray::fromHex("800001"));
        QCOMPARE(ask(apps.listed, controlpoint::startOrResume()), QByteArray::fromHex("800701"));
        QTRY_VERIFY_WITH_TIMEOUT(bridge.machine.speed() > 0, 5000);
        QCOMPARE(ask(apps.listed, controlpoint::setTargetSpeed(9)), QByteArray::fromHex("800201"));
        QTRY_COMPARE_WITH_TIMEOUT(bridge.machine.targetSpeed(), 9.0, 5000);
        QCOMPARE(ask(apps.other, controlpoint::setTargetSpeed(16)), QByteArray::fromHex("800205"));
        QCOMPARE(ask(apps.other, controlpoint::stopOrPause(1)), QByteArray::fromHex("800805"));
        // The listed one's next request goes out after both refusals: they were dropped, not queued.
        QCOMPARE(ask(apps.listed, controlpoint::setTargetSpeed(7)), QByteArray::fromHex("800201"));
        QTRY_COMPARE_WITH_TIMEOUT(bridge.machine.targetSpeed(), 7.0, 5000);
        QVERIFY(bridge.machine.speed() > 0);
        for (const QByteArray &f : bridge.machine.frames())
            if (f.size() > 1 && uint8_t(f.at(1)) == domyosframes::targets)
                QVERIFY(domyosframes::targetSpeedRaw(f) <= 90);
        QCOMPARE(capture->count(QStringLiteral("virtualtreadmill control point write refused, central ") +
                                addressOf(apps.other).toString() + QStringLiteral(" not on the allow-list: 00")),
                 1);
        QCOMPARE(capture->count(QStringLiteral(" control point write refused, ")), 4);
        QVERIFY(bothReceive(apps));
    }
};

QTEST_GUILESS_MAIN(tst_bridgeallow)
#include "tst_bridgeallow.moc"
