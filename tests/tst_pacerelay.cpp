// One PaceRelay through a change of machine family, on the simulated air: the relay built for one
// virtual device takes the profiles of another, and a training application finds the new machine
// on the same peripheral.
#include "airscope.h"
#include "controlpoint.h"
#include "fitnessprofile.h"
#include "pacerelay.h"
#include "quietapp.h"
#include "requestvalues.h"
#include "simcentral.h"
#include "simlocalservice.h"
#include "simperipheral.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualrig.h"
#include "virtualtreadmill.h"
#include "workplace.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTest>

namespace {
enum kind { Treadmill, Bike, CadenceSensor };

QBluetoothUuid id(fitnessprofile::uuid16 u)
{
    return fitnessprofile::uuid(u);
}
} // namespace

class tst_pacerelay : public QObject
{
    Q_OBJECT

    airscope air;
    pacerelay *relay = nullptr;
    treadmill *runner = nullptr;
    powerbike *rider = nullptr;
    relaydevice *first = nullptr;
    relaydevice *second = nullptr;
    debuglines *firstLog = nullptr;
    debuglines *secondLog = nullptr;
    simtrainingapp *app = nullptr;

    relaydevice *build(int k, bool heartService)
    {
        QSettings().setValue(QStringLiteral("bike_cadence_sensor"), k == CadenceSensor);
        if (k == Treadmill)
            return new virtualtreadmill(runner, !heartService, relay);
        return new virtualbike(rider, false, !heartService, 4, 1, relay);
    }

    simperipheral *peripheral() const { return qobject_cast<simperipheral *>(relay->peripheral()); }

    QList<QBluetoothUuid> database() const
    {
        QList<QBluetoothUuid> result;
        for (simlocalservice *s : peripheral()->database())
            result << s->serviceUuid();
        return result;
    }

    void startApp() { app = new quietapp(air); }

    // Values of the machine behind this kind reach the application, and its requests the machine.
    void valuesAndRequestsFlow(int k)
    {
        if (k == Treadmill) {
            runner->speedKmh = 8.5;
            QTRY_COMPARE_WITH_TIMEOUT(app->lastTreadmill.speed, 8.5, 3000);
            QVERIFY(app->writeControlPoint(controlpoint::setTargetSpeed(7.5)));
            QTRY_COMPARE_WITH_TIMEOUT(runner->requestedSpeed, std::optional<double>(7.5), 2000);
        } else if (k == Bike) {
            rider->cadenceRpm = 77;
            QTRY_COMPARE_WITH_TIMEOUT(app->lastBike.cadence, 77.0, 3000);
            QVERIFY(app->writeControlPoint(controlpoint::setTargetResistanceLevel(100)));
            QTRY_COMPARE_WITH_TIMEOUT(rider->requestedResistance, std::optional<int8_t>(10), 2000);
            QTRY_COMPARE_WITH_TIMEOUT(app->responses.size(), 1, 2000);
            QCOMPARE(app->responses.last().result, quint8(controlpoint::Success));
        } else {
            rider->crankRevolutions = 321;
            QTRY_COMPARE_WITH_TIMEOUT(int(app->lastCsc.crankRevolutions), 321, 3000);
        }
    }

private slots:
    void initTestCase() { useOwnSettings(QStringLiteral("tst_pacerelay")); }

    void init()
    {
        air.renew();
        relay = new pacerelay;
        runner = new treadmill;
        rider = new powerbike;
    }

    void cleanup()
    {
        delete app;
        app = nullptr;
        delete firstLog;
        firstLog = nullptr;
        delete secondLog;
        secondLog = nullptr;
        delete first;
        first = nullptr;
        delete second;
        second = nullptr;
        // Only on the simulated air may a peripheral go; a real one is never deleted.
        delete relay->peripheral();
        delete relay;
        relay = nullptr;
        delete runner;
        runner = nullptr;
        delete rider;
        rider = nullptr;
        air.reset();
        QSettings().remove(QStringLiteral("bike_cadence_sensor"));
    }

    void anotherFamilyOnTheSamePeripheral_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("fromHeart");
        QTest::addColumn<int>("to");
        QTest::addColumn<bool>("toHeart");
        QTest::addColumn<bool>("centralConnected");
        QTest::addColumn<int>("profile");
        QTest::addColumn<QList<QBluetoothUuid>>("advertised");
        QTest::addColumn<QList<QBluetoothUuid>>("services");
        const QBluetoothUuid ftms = id(fitnessprofile::FitnessMachineService);
        const QBluetoothUuid csc = id(fitnessprofile::CyclingSpeedAndCadenceService);
        const QBluetoothUuid hr = id(fitnessprofile::HeartRateService);
        QTest::newRow("treadmill to bike, central connected")
            << int(Treadmill) << true << int(Bike) << true << true << int(simtrainingapp::BikeProfile)
            << QList<QBluetoothUuid>{ftms, hr} << QList<QBluetoothUuid>{ftms, hr};
        QTest::newRow("treadmill to cadence sensor, nobody connected")
            << int(Treadmill) << true << int(CadenceSensor) << false << false
            << int(simtrainingapp::CadenceSensorProfile) << QList<QBluetoothUuid>{csc} << QList<QBluetoothUuid>{csc};
        QTest::newRow("cadence sensor to treadmill, central connected")
            << int(CadenceSensor) << false << int(Treadmill) << false << true << int(simtrainingapp::TreadmillProfile)
            << QList<QBluetoothUuid>{ftms, hr} << QList<QBluetoothUuid>{ftms};
        QTest::newRow("bike to treadmill, nobody connected")
            << int(Bike) << true << int(Treadmill) << true << false << int(simtrainingapp::TreadmillProfile)
            << QList<QBluetoothUuid>{ftms, hr} << QList<QBluetoothUuid>{ftms, hr};
    }
    void anotherFamilyOnTheSamePeripheral()
    {
        QFETCH(int, from);
        QFETCH(bool, fromHeart);
        QFETCH(int, to);
        QFETCH(bool, toHeart);
        QFETCH(bool, centralConnected);
        QFETCH(int, profile);
        QFETCH(QList<QBluetoothUuid>, advertised);
        QFETCH(QList<QBluetoothUuid>, services);

        first = build(from, fromHeart);
        firstLog = new debuglines(first);
        leperipheral *const onTheAir = relay->peripheral();
        QCOMPARE(first->peripheral(), onTheAir);
        QScopedPointer<QSignalSpy> linkLost;
        if (centralConnected) {
            startApp();
            QTRY_VERIFY_WITH_TIMEOUT(app->isReady(), 5000);
            QVERIFY(first->connected());
            linkLost.reset(new QSignalSpy(app, &simtrainingapp::linkLost));
        }

        second = build(to, toHeart);
        secondLog = new debuglines(second);
        const int firstLines = firstLog->lines.size();
        QCOMPARE(second->peripheral(), onTheAir);
        if (centralConnected) {
            // The central of the earlier machine is dropped, and comes back to the new one.
            QVERIFY(linkLost->wait(3000));
        } else {
            startApp();
        }
        QTRY_VERIFY_WITH_TIMEOUT(app->isReady(), 5000);
        QCOMPARE(app->foundProfile(), simtrainingapp::profile(profile));
        QCOMPARE(peripheral()->advertisingData().services(), advertised);
        QVERIFY(paceRelayRecord(peripheral()->advertisingData()));
        // Only the new services are published, once each.
        QCOMPARE(app->servicesFound, services);
        QCOMPARE(database(), services);
        QVERIFY(second->connected());

        valuesAndRequestsFlow(to);
        // Nothing reaches the earlier machine.
        if (to == Treadmill)
            QVERIFY(!rider->requestedResistance);
        else
            QVERIFY(!runner->requestedSpeed);
        // The earlier device is done: the relay's lines go to the new one only.
        QCOMPARE(firstLog->lines.size(), firstLines);
        QVERIFY(secondLog->lines.size() > 0);
    }
};

QTEST_GUILESS_MAIN(tst_pacerelay)
#include "tst_pacerelay.moc"
