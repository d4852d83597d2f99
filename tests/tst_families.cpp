// The table of machine families: each row's name rule, driver and simulated machine agree with
// each other, and the one catalogue of simulated peers, which -simulate and kestrun-sim list.
#include "airscope.h"
#include "bluetooth.h"
#include "bluetoothdevice.h"
#include "devicefamily.h"
#include "devicescanner.h"
#include "families.h"
#include "fitnessprofile.h"
#include "radio.h"
#include "simcatalog.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

class tst_families : public QObject
{
    Q_OBJECT

    airscope air;

private slots:
    void init() { air.renew(); }
    void cleanup() { air.reset(); }

    // A driver checks the name it is handed against its own row only.
    void accepts_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("bike") << int(devicefamily::DomyosBike) << "Domyos-Bike-4213" << true;
        QTest::newRow("treadmill name for the bike") << int(devicefamily::DomyosBike) << "Domyos-TC-0398" << false;
        QTest::newRow("treadmill") << int(devicefamily::DomyosTreadmill) << "Domyos-TC-0398" << true;
        QTest::newRow("bike name for the treadmill") << int(devicefamily::DomyosTreadmill) << "Domyos-Bike-1" << true;
        QTest::newRow("lower case") << int(devicefamily::DomyosTreadmill) << "domyos-TC" << false;
        QTest::newRow("bridge") << int(devicefamily::DomyosTreadmill) << "PaceRelay" << false;
        QTest::newRow("Echelon") << int(devicefamily::EchelonConnectSport) << "ECH-SPORT-1" << true;
        QTest::newRow("Echelon lower case") << int(devicefamily::EchelonConnectSport) << "ech-sport-1" << false;
        QTest::newRow("classic Toorx") << int(devicefamily::ToorxTreadmill) << "TRX ROUTE KEY 12" << true;
        QTest::newRow("BLE Toorx name for the classic one") << int(devicefamily::ToorxTreadmill) << "TOORX-30" << false;
        QTest::newRow("BLE Toorx") << int(devicefamily::TrxAppGateUsbTreadmill) << "TOORX-30" << true;
        QTest::newRow("classic Toorx name for the BLE one")
            << int(devicefamily::TrxAppGateUsbTreadmill) << "TRX ROUTE KEY 12" << false;
        QTest::newRow("no family") << int(devicefamily::None) << "Domyos-TC-0398" << false;
    }

    void accepts()
    {
        QFETCH(int, family);
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QCOMPARE(familyAccepts(devicefamily(family), name), accepted);
    }

    // The row's driver is the class the log names, of the kind PaceRelay publishes for it.
    void drivers()
    {
        bluetooth manager(false, QString());
        QCOMPARE(int(families().size()), 11);
        for (const familyrow &row : families()) {
            QCOMPARE(familyRow(row.id), &row);
            QCOMPARE(familyName(row.id), row.driverName);
            std::unique_ptr<bluetoothdevice> driver(row.createDriver(manager.driverOptions()));
            QVERIFY(driver);
            QCOMPARE(QString::fromLatin1(driver->metaObject()->className()), row.driverName);
            if (row.relay == relaykind::Bike)
                QCOMPARE(driver->deviceType(), bluetoothdevice::Bike);
            else if (row.relay == relaykind::Treadmill)
                QCOMPARE(driver->deviceType(), bluetoothdevice::Treadmill);
        }
        QVERIFY(!familyRow(devicefamily::None));
        QVERIFY(familyName(devicefamily::None).isEmpty());
    }

    // Each row has a simulated machine, and each simulated machine advertises a name its own
    // row wins, or, for a standard machine, the service of its row (a Fitness Machine's kind is
    // told once connected).
    void simulatedMachines()
    {
        for (const familyrow &row : families()) {
            int machines = 0;
            for (const simcatalog::entry &sim : simcatalog::entries()) {
                if (sim.family != row.id)
                    continue;
                ++machines;
                std::unique_ptr<QObject> machine(sim.make(simcatalog::setup()));
                QVERIFY(machine);
                std::unique_ptr<devicescanner> scanner(radio::current()->createScanner(nullptr));
                QSignalSpy found(scanner.get(), &devicescanner::deviceDiscovered);
                scanner->start();
                QTRY_VERIFY(!found.isEmpty());
                const QBluetoothDeviceInfo info = found.first().first().value<QBluetoothDeviceInfo>();
                const QString name = info.name();
                if (row.service) {
                    QCOMPARE(familyForName(name, QString()), devicefamily::None);
                    const familyrow *byService = familyRow(familyForDevice(info, QString()));
                    QVERIFY2(byService && byService->service == row.service, qPrintable(sim.name + ": " + name));
                    QCOMPARE(familyForDevice(info, QStringLiteral("another name")), devicefamily::None);
                } else {
                    QVERIFY2(familyForName(name, QString()) == row.id, qPrintable(sim.name + ": " + name));
                }
                scanner->stop();
            }
            QVERIFY2(machines > 0, qPrintable(row.driverName));
        }
    }

    // A PaceRelay is never a machine, though it advertises the Fitness Machine Service: told by
    // its name, or by the marker of its scan response under any name.
    void relaysAreNoMachines_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("marker");
        QTest::addColumn<bool>("relay");
        QTest::newRow("PaceRelay by name") << "PaceRelay" << QByteArray() << true;
        QTest::newRow("another bridge by its marker") << "Gym-Bridge" << fitnessprofile::relayMarker() << true;
        QTest::newRow("other data under 0xFFFF") << "Gym-Bike" << QByteArray("XY") << false;
        QTest::newRow("a machine") << "Gym-Bike" << QByteArray() << false;
    }
    void relaysAreNoMachines()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, marker);
        QFETCH(bool, relay);
        QBluetoothDeviceInfo info(QBluetoothAddress(QStringLiteral("02:00:00:00:00:99")), name, 0);
        info.setServiceUuids({QBluetoothUuid(quint16(0x1826))});
        if (!marker.isEmpty())
            info.setManufacturerData(fitnessprofile::RelayMarkerCompany, marker);
        QCOMPARE(fitnessprofile::isRelay(info), relay);
        QCOMPARE(familyForDevice(info, QString()), relay ? devicefamily::None : devicefamily::FtmsTreadmill);
    }

    // The marker is added to the scan response: as a field to a record of fields, and raw after
    // the name to a raw one (which the marker would not fit beside).
    void scanResponseCarriesTheMarker()
    {
        const QLowEnergyAdvertisingData fields = fitnessprofile::advertising({QBluetoothUuid(quint16(0x1826))});
        const QLowEnergyAdvertisingData r = fitnessprofile::scanResponse(fields);
        QCOMPARE(r.manufacturerData(), fitnessprofile::relayMarker());
        QCOMPARE(r.localName(), fields.localName());
        QCOMPARE(r.services(), fields.services());
        QVERIFY(r.rawData().isEmpty());
        const QLowEnergyAdvertisingData raw = fitnessprofile::scanResponse(
            fitnessprofile::fullAdvertising({QBluetoothUuid(quint16(0x1826))}, fitnessprofile::IndoorBikeType));
        QCOMPARE(raw.rawData(), QByteArray("\x0a\x09PaceRelay\x05\xff\xff\xffKR", 17));
    }

    // The list of -help, in the order it has always had, holds every family's machine; kestrun-sim
    // lists the strap and the watch too, in its own order.
    void catalogue()
    {
        const QStringList names = simcatalog::names();
        QCOMPARE(names, QStringList({"trx-treadmill", "echelon-bike", "toorx-treadmill", "training-app",
                                     "domyos-treadmill", "domyos-bike", "ftms-treadmill", "ftms-bike", "ftms-rower",
                                     "ftms-crosstrainer", "power-sensor", "cadence-sensor"}));
        QStringList all;
        for (const simcatalog::entry &sim : simcatalog::entries()) {
            all << sim.name;
            if (sim.family != devicefamily::None)
                QVERIFY(simcatalog::contains(sim.name));
        }
        QCOMPARE(all, QStringList({"domyos-treadmill", "domyos-bike", "echelon-bike", "heart-strap", "trx-treadmill",
                                   "toorx-treadmill", "ftms-treadmill", "ftms-bike", "ftms-rower", "ftms-crosstrainer",
                                   "power-sensor", "cadence-sensor", "training-app", "sports-watch"}));
        QVERIFY(!simcatalog::contains(QStringLiteral("heart-strap")));
        QVERIFY(!simcatalog::contains(QStringLiteral("sports-watch")));
        QVERIFY(!simcatalog::contains(QStringLiteral("domyostreadmill")));
    }
};

QTEST_MAIN(tst_families)
#include "tst_families.moc"
