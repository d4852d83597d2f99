// The seam on a real stack: the BlueZ peripheral on one adapter and Qt's central on another,
// through bluetoothd and the kernel. It needs two LE adapters, so it runs where
// scripts/test-bluez sets KESTRUN_BLUEZ_AIR to "central-adapter,peripheral-adapter" (its
// virtual machine has them) and is skipped elsewhere.
#include "bluezadapter.h"
#include "bluezradio.h"
#include "devicescanner.h"
#include "lecentral.h"
#include "lelocalservice.h"
#include "leperipheral.h"
#include "leremoteservice.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

namespace {
const QBluetoothUuid serviceId(QStringLiteral("{6e400001-b5a3-f393-e0a9-e50e24dcca9e}"));
const QBluetoothUuid valueId(QStringLiteral("{6e400002-b5a3-f393-e0a9-e50e24dcca9e}"));
const QBluetoothUuid commandId(QStringLiteral("{6e400003-b5a3-f393-e0a9-e50e24dcca9e}"));
const QBluetoothUuid controlId(QStringLiteral("{6e400004-b5a3-f393-e0a9-e50e24dcca9e}"));
const QBluetoothUuid cccd(QBluetoothUuid::ClientCharacteristicConfiguration);
const QString advertisedName = QStringLiteral("KestrunAir");

// One characteristic for each way data can travel: value is read and notified, command takes a
// write with response, and control takes a write and answers with an indication. The test walks
// through them in that order.
QLowEnergyServiceData serviceData()
{
    QLowEnergyCharacteristicData value;
    value.setUuid(valueId);
    value.setProperties(QLowEnergyCharacteristic::Read | QLowEnergyCharacteristic::Notify);
    // The central must read these bytes back once the details are discovered, before anything has
    // written a new value.
    value.setValue(QByteArray::fromHex("0102"));
    // The CCCD holds a little-endian bit field: 0000 is unsubscribed, 0100 asks for notifications
    // and 0200 for indications. Both characteristics that send values start unsubscribed.
    value.addDescriptor(QLowEnergyDescriptorData(cccd, QByteArray::fromHex("0000")));
    QLowEnergyCharacteristicData command;
    command.setUuid(commandId);
    command.setProperties(QLowEnergyCharacteristic::Write);
    QLowEnergyCharacteristicData control;
    control.setUuid(controlId);
    control.setProperties(QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::Indicate);
    control.addDescriptor(QLowEnergyDescriptorData(cccd, QByteArray::fromHex("0000")));
    QLowEnergyServiceData s;
    s.setType(QLowEnergyServiceData::ServiceTypePrimary);
    s.setUuid(serviceId);
    s.addCharacteristic(value);
    s.addCharacteristic(command);
    s.addCharacteristic(control);
    return s;
}

// The callers pass the result twice, as advertising data and as scan response, so the name is
// present in whichever of the two the scanner reports.
QLowEnergyAdvertisingData advertisement()
{
    QLowEnergyAdvertisingData a;
    a.setDiscoverability(QLowEnergyAdvertisingData::DiscoverabilityGeneral);
    a.setLocalName(advertisedName);
    return a;
}
} // namespace

// Both ends of the link live in this one process and share its event loop. Every wait must
// therefore keep that loop running: a blocking wait on one side would also stop the side that has
// to answer.
class tst_bluezair : public QObject
{
    Q_OBJECT

    bluezadapter centralSide;
    // Kept beside centralSide because each end is checked against the other's address: the scan
    // must find this adapter, and the peripheral must report the central's as its remote address.
    bluezadapter peripheralSide;
    bluezradio *air = nullptr;
    // Created once in initTestCase and used for both connections, so the second round tests the
    // same peripheral with its service still registered.
    leperipheral *peripheral = nullptr;

    // Scans until the peripheral shows up. The virtual controllers report an advertiser only
    // when advertising or scanning is switched on, so the advertisement is renewed while the
    // scan runs, as a real advertiser's repeated packets would be seen.
    QBluetoothDeviceInfo scanFor(int timeoutMs)
    {
        devicescanner *scanner = air->createScanner(this);
        // Both spies are in place before the scan starts, so a result or an end reported during
        // start() is recorded as well.
        QSignalSpy found(scanner, &devicescanner::deviceDiscovered);
        QSignalSpy finished(scanner, &devicescanner::finished);
        scanner->start();
        QBluetoothDeviceInfo result;
        QElapsedTimer sinceRenewal;
        sinceRenewal.start();
        (void)QTest::qWaitFor([&] {
            // Each poll goes through all reports so far. A report that does not carry the name yet
            // is passed over, and a later one from the same address can still match.
            for (const QList<QVariant> &args : found) {
                const QBluetoothDeviceInfo info = args.at(0).value<QBluetoothDeviceInfo>();
                if (info.address() == peripheralSide.address && info.name() == advertisedName)
                    result = info;
            }
            if (!result.isValid() && sinceRenewal.elapsed() > 3000) {
                peripheral->stopAdvertising();
                peripheral->startAdvertising(QLowEnergyAdvertisingParameters(), advertisement(), advertisement());
                sinceRenewal.restart();
            }
            // A scan may end by itself before the timeout. It is started again only when it is
            // inactive and has reported its end, and the spy is emptied first so that the next
            // restart needs a new report.
            if (!result.isValid() && !scanner->isActive() && !finished.isEmpty()) {
                finished.clear();
                scanner->start();
            }
            return result.isValid();
        }, timeoutMs);
        scanner->stop();
        delete scanner;
        // Still a default-constructed, invalid device if the time ran out. The callers check
        // isValid() rather than a separate result.
        return result;
    }

    // Connects, discovers and returns the service object, or null with the reason in why.
    leremoteservice *connectAndDiscover(lecentral *central, QString *why)
    {
        QSignalSpy connected(central, &lecentral::connected);
        central->connectToDevice();
        // Qt may emit these before the call returns, so the spies are read, not waited on.
        if (!QTest::qWaitFor([&] { return !connected.isEmpty(); }, 30000)) {
            *why = QStringLiteral("no connection: ") + central->errorString();
            return nullptr;
        }
        // Made before discovery is requested, since the signal can come from within the call and
        // would otherwise be missed.
        QSignalSpy discovered(central, &lecentral::discoveryFinished);
        central->discoverServices();
        if (!QTest::qWaitFor([&] { return !discovered.isEmpty(); }, 30000)) {
            *why = QStringLiteral("service discovery did not finish: ") + central->errorString();
            return nullptr;
        }
        // The central is the parent, so deleting the central deletes this service too and the
        // returned pointer must not outlive it.
        leremoteservice *remote = central->createServiceObject(serviceId, central);
        // The reason lists the services that were found, which tells an empty database from one
        // that merely lacks this service.
        if (!remote) {
            QStringList found;
            for (const QBluetoothUuid &u : central->services())
                found << u.toString();
            *why = QStringLiteral("no such service among ") + found.join(QStringLiteral(", "));
            return nullptr;
        }
        // The service object knows its UUID at this point but not its characteristics. They can be
        // used only after the state reaches ServiceDiscovered, so the state is polled before the
        // object is handed out.
        remote->discoverDetails();
        if (!QTest::qWaitFor([&] { return remote->state() == QLowEnergyService::ServiceDiscovered; }, 30000)) {
            *why = QStringLiteral("details not discovered, state ") + QString::number(remote->state()) +
                   QStringLiteral(" error ") + QString::number(remote->error());
            return nullptr;
        }
        return remote;
    }

private slots:
    void initTestCase()
    {
        // An unset variable gives an empty string, which splits into a single part. The size check
        // below therefore also covers a machine on which nothing was configured.
        const QStringList sides = qEnvironmentVariable("KESTRUN_BLUEZ_AIR").split(QLatin1Char(','));
        if (sides.size() != 2)
            QSKIP("needs two real LE adapters: KESTRUN_BLUEZ_AIR=central,peripheral (scripts/test-bluez)");
        registerRadioMetaTypes();
        const QList<bluezadapter> adapters = bluezadapter::all();
        centralSide = bluezadapter::find(sides.at(0), adapters);
        peripheralSide = bluezadapter::find(sides.at(1), adapters);
        QVERIFY2(centralSide.isValid(), qPrintable(sides.at(0)));
        QVERIFY2(peripheralSide.isValid(), qPrintable(sides.at(1)));
        // The radio is built around the peripheral's adapter and then told which one the central
        // side uses. Both are set before it is installed and before any peripheral, scanner or
        // central is created from it.
        air = new bluezradio(peripheralSide);
        air->setMachineAdapter(centralSide.address);
        radio::install(air);
        peripheral = air->createPeripheral(nullptr);
        QCOMPARE(peripheral->localAddress(), peripheralSide.address);
    }

    // One long scenario, since each step needs the link or the subscription made by an earlier
    // one: serve, connect, subscribe, notify, write, disconnect, and connect again to the same
    // service.
    void serveConnectWriteNotifyReconnect()
    {
        QPointer<lelocalservice> local = peripheral->addService(serviceData(), this);
        QVERIFY(local);
        QCOMPARE(local->state(), QLowEnergyService::LocalService);
        // The control point answers every write with an indication, as the bike's does.
        auto answer = [](lelocalservice *s) {
            // The reply is 80, the first byte written, then 01: writing 11 gives 80 11 01. Writes
            // to other characteristics are left unanswered. The service is also the connection's
            // context, so the handler goes away with it.
            connect(s, &lelocalservice::characteristicChanged, s, [s](const gattcharacteristic &c, const QByteArray &v) {
                if (c.uuid() == controlId)
                    s->writeCharacteristic(controlId, QByteArray::fromHex("80") + v.left(1) + QByteArray::fromHex("01"));
            });
        };
        answer(local);
        peripheral->startAdvertising(QLowEnergyAdvertisingParameters(), advertisement(), advertisement());
        QCOMPARE(peripheral->state(), QLowEnergyController::AdvertisingState);

        const QBluetoothDeviceInfo info = scanFor(60000);
        QVERIFY2(info.isValid(), "the peripheral was not found");
        QPointer<lecentral> central = air->createCentral(info, this);
        // Made before the central connects, because the peripheral may hear of the connection
        // while connectAndDiscover is still running.
        QSignalSpy peripheralConnected(peripheral, &leperipheral::connected);
        QString why;
        leremoteservice *remote = connectAndDiscover(central, &why);
        QVERIFY2(remote, qPrintable(why));
        QTRY_COMPARE_WITH_TIMEOUT(peripheralConnected.count(), 1, 20000);
        QCOMPARE(peripheral->state(), QLowEnergyController::ConnectedState);
        QCOMPARE(peripheral->remoteAddress(), centralSide.address);
        QCOMPARE(remote->characteristic(valueId).value(), QByteArray::fromHex("0102"));
        // bluetoothd makes the CCCD itself; there is exactly one.
        QCOMPARE(remote->characteristic(valueId).descriptors().count(cccd), 1);

        // Subscribing reaches the program as a write of the CCCD.
        QSignalSpy subscribed(local.data(), &lelocalservice::descriptorWritten);
        // 0100 turns notifications on. The test waits until the peripheral has seen this write
        // before it changes the value, since a value sent earlier might reach no subscriber.
        remote->writeDescriptor(valueId, cccd, QByteArray::fromHex("0100"));
        QTRY_VERIFY_WITH_TIMEOUT(!subscribed.isEmpty(), 20000);
        QCOMPARE(subscribed.at(0).at(0).value<gattdescriptor>().characteristicUuid(), valueId);
        QCOMPARE(subscribed.at(0).at(1).toByteArray(), QByteArray::fromHex("0100"));

        QSignalSpy notified(remote, &leremoteservice::characteristicChanged);
        // Writing on the serving side changes the value and notifies the subscribed central, which
        // has to receive it without reading.
        local->writeCharacteristic(valueId, QByteArray::fromHex("050607"));
        QTRY_VERIFY_WITH_TIMEOUT(!notified.isEmpty(), 20000);
        QCOMPARE(notified.at(0).at(0).value<gattcharacteristic>().uuid(), valueId);
        QCOMPARE(notified.at(0).at(1).toByteArray(), QByteArray::fromHex("050607"));

        QSignalSpy written(local.data(), &lelocalservice::characteristicChanged);
        // The two spies watch different ends: written shows that the bytes reached the peripheral,
        // confirmed that the response came back to the central.
        QSignalSpy confirmed(remote, &leremoteservice::characteristicWritten);
        remote->writeCharacteristic(commandId, QByteArray::fromHex("0a0b"));
        QTRY_VERIFY_WITH_TIMEOUT(!written.isEmpty(), 20000);
        QCOMPARE(written.at(0).at(0).value<gattcharacteristic>().uuid(), commandId);
        QCOMPARE(written.at(0).at(1).toByteArray(), QByteArray::fromHex("0a0b"));
        QTRY_VERIFY_WITH_TIMEOUT(!confirmed.isEmpty(), 20000);

        // A write answered with an indication, which arrives after the write is confirmed.
        subscribed.clear();
        remote->writeDescriptor(controlId, cccd, QByteArray::fromHex("0200"));
        QTRY_VERIFY_WITH_TIMEOUT(!subscribed.isEmpty(), 20000);
        QCOMPARE(subscribed.at(0).at(1).toByteArray(), QByteArray::fromHex("0200"));
        // Emptied for the same reason: the notification of 050607 is still in it, and the next
        // entry has to be the indication.
        notified.clear();
        remote->writeCharacteristic(controlId, QByteArray::fromHex("11"));
        QTRY_VERIFY_WITH_TIMEOUT(!notified.isEmpty(), 20000);
        QCOMPARE(notified.at(0).at(0).value<gattcharacteristic>().uuid(), controlId);
        QCOMPARE(notified.at(0).at(1).toByteArray(), QByteArray::fromHex("801101"));

        // The central leaves: the database stays registered, so a reconnecting central finds the
        // same service rather than a second copy of it.
        QSignalSpy peripheralDisconnected(peripheral, &leperipheral::disconnected);
        central->disconnectFromDevice();
        QTRY_COMPARE_WITH_TIMEOUT(peripheralDisconnected.count(), 1, 20000);
        QCOMPARE(peripheral->state(), QLowEnergyController::UnconnectedState);
        // Losing the central must not take the service down. It stays a local service, ready for
        // the next connection.
        QCOMPARE(local->state(), QLowEnergyService::LocalService);
        // This also deletes remote, which is a child of the central. That pointer is not used
        // again until the second connection assigns it.
        delete central;

        // The peripheral is unconnected now rather than advertising, so it has to be started again
        // before a scan can find it. The service is not added a second time.
        peripheral->startAdvertising(QLowEnergyAdvertisingParameters(), advertisement(), advertisement());
        const QBluetoothDeviceInfo info2 = scanFor(60000);
        QVERIFY2(info2.isValid(), "the peripheral was not found again");
        central = air->createCentral(info2, this);
        remote = connectAndDiscover(central, &why);
        QVERIFY2(remote, qPrintable(QStringLiteral("again: ") + why));
        QCOMPARE(central->services().count(serviceId), 1);
        QTRY_COMPARE_WITH_TIMEOUT(peripheral->state(), QLowEnergyController::ConnectedState, 20000);
        // bluetoothd may still hold the notification socket it acquired for the first central and
        // then tells nothing of the new subscription: what counts is that the value reaches it.
        QSignalSpy notifiedAgain(remote, &leremoteservice::characteristicChanged);
        remote->writeDescriptor(valueId, cccd, QByteArray::fromHex("0100"));
        // The comma expression writes the value on every poll and then checks for a notification,
        // so a write made before the subscription took effect is simply followed by another. All
        // of them carry 0809, so it does not matter which one arrives first.
        QTRY_VERIFY_WITH_TIMEOUT(
            (local->writeCharacteristic(valueId, QByteArray::fromHex("0809")), !notifiedAgain.isEmpty()), 20000);
        QCOMPARE(notifiedAgain.at(0).at(1).toByteArray(), QByteArray::fromHex("0809"));

        // The peripheral ends the link from its side.
        QSignalSpy centralDisconnected(central.data(), &lecentral::disconnected);
        peripheral->disconnectFromDevice();
        QTRY_VERIFY_WITH_TIMEOUT(!centralDisconnected.isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(peripheral->state(), QLowEnergyController::UnconnectedState, 20000);
    }
};

// Only Bluetooth objects and an event loop are needed, so the test runs on a core application
// without a display.
QTEST_GUILESS_MAIN(tst_bluezair)
#include "tst_bluezair.moc"
