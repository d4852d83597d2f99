// The simulated machines on the simulated air: the common machine (advertising again after a
// link loss, physics, buttons, faults) and the two Domyos consoles as a central sees them.
#include "airscope.h"
#include "devicescanner.h"
#include "domyosframes.h"
#include "lecentral.h"
#include "leremoteservice.h"
#include "scriptedmachine.h"
#include "simcatalog.h"
#include "simdomyosbike.h"
#include "simdomyostreadmill.h"
#include "simradio.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

namespace {
// A bare central on the Domyos service that records every notification.
class domyoscentral : public QObject
{
public:
    explicit domyoscentral(const QBluetoothDeviceInfo &remote) : link(radio::current()->createCentral(remote, this)) {}

    bool connectAndSubscribe()
    {
        QSignalSpy up(link, &lecentral::connected);
        link->connectToDevice();
        if (!up.wait(2000))
            return false;
        QSignalSpy discovered(link, &lecentral::discoveryFinished);
        link->discoverServices();
        if (!discovered.wait(2000))
            return false;
        service = link->createServiceObject(domyosframes::serviceUuid(), this);
        if (!service)
            return false;
        connect(service, &leremoteservice::characteristicChanged, this,
                [this](const gattcharacteristic &, const QByteArray &v) { notes << v; });
        service->discoverDetails();
        if (!QTest::qWaitFor([this] { return service->state() == QLowEnergyService::ServiceDiscovered; }, 2000))
            return false;
        QSignalSpy subscribed(service, &leremoteservice::descriptorWritten);
        service->writeDescriptor(domyosframes::notifyUuid(),
                                 QBluetoothUuid(QBluetoothUuid::ClientCharacteristicConfiguration),
                                 QByteArray::fromHex("0100"));
        return subscribed.wait(2000);
    }

    void send(const QByteArray &frame)
    {
        for (const QByteArray &part : domyosframes::split(frame))
            service->writeCharacteristic(domyosframes::writeUuid(), part);
    }

    lecentral *link;
    leremoteservice *service = nullptr;
    QList<QByteArray> notes;
};

QBluetoothDeviceInfo infoOf(simmachine &m)
{
    return lowEnergyDevice(m.address(), m.name());
}
} // namespace

class tst_simdomyos : public QObject
{
    Q_OBJECT

    airscope air;

private slots:
    void init() { air.renew(); }
    void cleanup() { air.reset(); }

    void namesAndAdvertising()
    {
        simdomyostreadmill treadmill;
        simdomyosbike bike;
        QVERIFY(QRegularExpression("^Domyos-TC-\\d{4}$").match(treadmill.name()).hasMatch());
        QVERIFY(QRegularExpression("^Domyos-Bike-\\d{4}$").match(bike.name()).hasMatch());
        QVERIFY(treadmill.isAdvertising());

        devicescanner *scanner = air->createScanner(this);
        QSignalSpy found(scanner, &devicescanner::deviceDiscovered);
        scanner->start();
        QTRY_COMPARE(found.size(), 2);
        QStringList names;
        for (const QList<QVariant> &args : found) {
            const auto info = args.at(0).value<QBluetoothDeviceInfo>();
            names << info.name();
            QVERIFY(info.serviceUuids().contains(domyosframes::serviceUuid()));
        }
        QVERIFY(names.contains(treadmill.name()));
        QVERIFY(names.contains(bike.name()));
    }

    void treadmillAnswersEveryFrame()
    {
        simdomyostreadmill machine(QStringLiteral("Domyos-TC-0001"));
        domyoscentral app(infoOf(machine));
        QVERIFY(app.connectAndSubscribe());
        QCOMPARE(machine.connections(), 1);

        // A start-up frame is acknowledged with its code.
        app.send(domyosframes::initData1());
        QTRY_COMPARE(app.notes.size(), 1);
        QCOMPARE(app.notes.last(), QByteArray::fromHex("f0c8b8"));

        // A target frame in two writes sets the belt's targets.
        app.send(domyosframes::speedInclineFrame(8.5, 2.0));
        QTRY_COMPARE(app.notes.size(), 2);
        QCOMPARE(app.notes.last(), QByteArray::fromHex("f0ad9d"));
        QCOMPARE(machine.targetSpeed(), 8.5);
        QCOMPARE(machine.targetIncline(), 2.0);
        machine.settle();

        // The poll is answered with a status frame in 20 + 6 bytes.
        app.send(domyosframes::noOpData());
        QTRY_COMPARE(app.notes.size(), 4);
        QCOMPARE(app.notes.at(2).size(), 20);
        QCOMPARE(app.notes.at(3).size(), 6);
        domyosstatus s;
        QVERIFY(domyosframes::decodeStatus(app.notes.at(2) + app.notes.at(3), s));
        QCOMPARE(s.treadmillSpeed, 8.5);
        QCOMPARE(s.incline, 2.0);
        QCOMPARE(s.key, uint8_t(domyosframes::keyNone));

        // Fan, stop, and the display frame the console shows.
        app.send(domyosframes::fanFrame(3));
        app.send(domyosframes::treadmillDisplayFrame(125, 1.5, 0, 10));
        app.send(domyosframes::stopData());
        QTRY_COMPARE(machine.count(domyosframes::startStop), 2);
        QCOMPARE(machine.fan(), uint8_t(3));
        QCOMPARE(machine.consoleTime1(), 2);
        QCOMPARE(machine.consoleTime2(), 5);
        QCOMPARE(machine.targetSpeed(), 0.0);
        QCOMPARE(machine.rejected(), 0);

        // A frame with a bad checksum is not taken.
        app.service->writeCharacteristic(domyosframes::writeUuid(), QByteArray::fromHex("f0ac00"));
        QTRY_COMPARE(machine.rejected(), 1);
    }

    void buttonsAreReportedOnce()
    {
        simdomyostreadmill machine(QStringLiteral("Domyos-TC-0002"));
        domyoscentral app(infoOf(machine));
        QVERIFY(app.connectAndSubscribe());
        machine.pressFanUp();
        machine.sendNextStatusWhole();
        app.send(domyosframes::noOpData());
        QTRY_COMPARE(app.notes.size(), 1);
        QCOMPARE(app.notes.at(0).size(), 26);
        domyosstatus s;
        QVERIFY(domyosframes::decodeStatus(app.notes.at(0), s));
        QCOMPARE(s.key, uint8_t(domyosframes::keyFanUp));
        app.send(domyosframes::noOpData());
        QTRY_COMPARE(app.notes.size(), 3);
        QVERIFY(domyosframes::decodeStatus(app.notes.at(1) + app.notes.at(2), s));
        QCOMPARE(s.key, uint8_t(domyosframes::keyNone));
    }

    void faults()
    {
        simdomyostreadmill machine(QStringLiteral("Domyos-TC-0003"));
        domyoscentral app(infoOf(machine));
        QVERIFY(app.connectAndSubscribe());

        machine.loseNextTail();
        app.send(domyosframes::noOpData());
        QTRY_COMPARE(app.notes.size(), 1);
        QCOMPARE(app.notes.at(0).size(), 20);

        machine.sendGarbage(5);
        QTRY_COMPARE(app.notes.size(), 2);
        QCOMPARE(app.notes.at(1).size(), 5);

        machine.setSilent(true);
        app.send(domyosframes::noOpData());
        QTRY_COMPARE(machine.count(domyosframes::poll), 2);
        QTest::qWait(30);
        QCOMPARE(app.notes.size(), 2);
        machine.setSilent(false);

        // A drop on the next write: the write arrives, is never confirmed, the link goes.
        QSignalSpy written(app.service, &leremoteservice::characteristicWritten);
        QSignalSpy down(app.link, &lecentral::disconnected);
        machine.dropLinkOnNextWrite();
        app.send(domyosframes::initData2());
        QVERIFY(down.wait(1000));
        QCOMPARE(written.size(), 0);
        QCOMPARE(machine.writes().last(), domyosframes::initData2());
    }

    void advertisesAgainAfterALinkLoss()
    {
        simdomyostreadmill machine(QStringLiteral("Domyos-TC-0004"));
        machine.setTargetSpeed(10);
        machine.settle();
        {
            domyoscentral app(infoOf(machine));
            QVERIFY(app.connectAndSubscribe());
            QVERIFY(!machine.isAdvertising());
            QSignalSpy down(app.link, &lecentral::disconnected);
            machine.dropLink();
            QVERIFY(down.wait(1000));
        }
        QTRY_VERIFY(machine.isAdvertising());
        QCOMPARE(machine.linkLosses(), 1);
        // Its controller gone, the console stops the belt.
        QCOMPARE(machine.targetSpeed(), 0.0);

        domyoscentral again(infoOf(machine));
        QVERIFY(again.connectAndSubscribe());
        again.send(domyosframes::noOpData());
        QTRY_COMPARE(again.notes.size(), 2);
        QCOMPARE(machine.connections(), 2);

        // Switched off, it drops the link and does not advertise.
        QSignalSpy down(again.link, &lecentral::disconnected);
        machine.powerOff();
        QVERIFY(down.wait(1000));
        QTest::qWait(20);
        QVERIFY(!machine.isAdvertising());
        machine.powerOn();
        QVERIFY(machine.isAdvertising());
    }

    void physics()
    {
        simdomyostreadmill machine(QStringLiteral("Domyos-TC-0005"));
        simmachine::rates r;
        r.speed = 2;
        r.incline = 1;
        machine.setRates(r);
        machine.setTargetSpeed(30); // clamped to the belt's top speed
        QCOMPARE(machine.targetSpeed(), 22.0);
        machine.setTargetSpeed(6);
        machine.setTargetIncline(-4);
        QCOMPARE(machine.targetIncline(), 0.0);
        machine.setTargetIncline(3);
        machine.advance(1.0);
        QCOMPARE(machine.speed(), 2.0);
        QCOMPARE(machine.incline(), 1.0);
        machine.advance(10.0);
        QCOMPARE(machine.speed(), 6.0);
        QCOMPARE(machine.incline(), 3.0);
        const double before = machine.distance();
        machine.advance(600);
        QVERIFY(qAbs(machine.distance() - before - 1.0) < 1e-9); // ten minutes at 6 km/h
        QVERIFY(machine.calories() > 30);
        QVERIFY(machine.heart() > 65);
        machine.setHeart(0);
        QCOMPARE(machine.heart(), uint8_t(0));

        simdomyosbike bike(QStringLiteral("Domyos-Bike-0006"));
        bike.setTargetResistance(20);
        QCOMPARE(bike.targetResistance(), 15);
        bike.setTargetResistance(5);
        bike.advance(0.5); // four levels a second
        QCOMPARE(bike.resistance(), 3);
        bike.advance(1);
        QCOMPARE(bike.resistance(), 5);
        bike.setCadence(80);
        bike.advance(10);
        QCOMPARE(bike.cadence(), 80.0);
        QCOMPARE(bike.speed(), 80 * simdomyosbike::kmhPerRpm);
    }

    void bikeAnswers()
    {
        simdomyosbike machine(QStringLiteral("Domyos-Bike-0007"));
        domyoscentral app(infoOf(machine));
        QVERIFY(app.connectAndSubscribe());
        machine.setCadence(70);
        app.send(domyosframes::resistanceFrame(9));
        QTRY_COMPARE(machine.targetResistance(), 9);
        // The start-up target frame (every target FF) leaves the level alone.
        app.send(domyosframes::bikeStartupTarget());
        QTRY_COMPARE(machine.count(domyosframes::targets), 2);
        QCOMPARE(machine.targetResistance(), 9);
        machine.settle();
        app.notes.clear();
        app.send(domyosframes::noOpData());
        QTRY_COMPARE(app.notes.size(), 1);
        domyosstatus s;
        QVERIFY(domyosframes::decodeStatus(app.notes.at(0), s));
        QCOMPARE(s.cadence, uint8_t(70));
        QCOMPARE(s.resistance, int8_t(9));
        QCOMPARE(s.speed, 25.2);

        // A first fragment whose tail never comes is dropped when the next frame arrives.
        app.service->writeCharacteristic(domyosframes::writeUuid(), domyosframes::startTarget().left(20));
        app.send(domyosframes::noOpData());
        QTRY_COMPARE(machine.count(domyosframes::poll), 2);
        QCOMPARE(machine.rejected(), 1);
    }
    // What -simulate puts on the air runs for months: its histories stay short, whatever it hears.
    void catalogMachineKeepsAShortHistory()
    {
        QObjectList created;
        QVERIFY(simcatalog::start(QStringLiteral("domyos-treadmill"), air, &created));
        simdomyostreadmill *machine = nullptr;
        for (QObject *o : created)
            machine = machine ? machine : qobject_cast<simdomyostreadmill *>(o);
        QVERIFY(machine);
        domyoscentral app(infoOf(*machine));
        QVERIFY(app.connectAndSubscribe());

        // A display frame goes in two writes; the last of all is the history's newest entry.
        const int frames = 400;
        for (int i = 0; i < frames; ++i)
            app.send(i % 2 ? domyosframes::noOpData() : domyosframes::treadmillDisplayFrame(i, 1.5, 0, 10));
        QTRY_COMPARE_WITH_TIMEOUT(app.notes.size(), frames / 2 * 3, 20000);
        QVERIFY2(machine->frames().size() <= 100, qPrintable(QString::number(machine->frames().size())));
        QVERIFY2(machine->writes().size() <= 100, qPrintable(QString::number(machine->writes().size())));
        QCOMPARE(machine->frames().last(), domyosframes::noOpData());
        QCOMPARE(machine->writes().last(), domyosframes::noOpData());
        qDeleteAll(created);
    }
};

QTEST_MAIN(tst_simdomyos)
#include "tst_simdomyos.moc"
