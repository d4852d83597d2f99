#include "families.h"

#include "domyosbike.h"
#include "domyostreadmill.h"
#include "cyclingdata.h"
#include "cyclingsensor.h"
#include "echelonconnectsport.h"
#include "fitnessprofile.h"
#include "ftmsbike.h"
#include "ftmsdata.h"
#include "ftmstreadmill.h"
#include "toorxtreadmill.h"
#include "trxappgateusbtreadmill.h"

const std::vector<familyrow> &families()
{
    // Our own bridges advertise as PaceRelay, and a bike's name also starts with "Domyos".
    static const std::vector<familyrow> rows = {
        {devicefamily::DomyosBike,
         QStringLiteral("domyosbike"),
         {QStringLiteral("Domyos-Bike"), {QStringLiteral("PaceRelay")}},
         [](const driveroptions &o) -> bluetoothdevice * {
             return new domyosbike(o.noWriteResistance, o.noHeartService, o.testResistance, o.bikeResistanceOffset,
                                   o.bikeResistanceGain);
         },
         relaykind::Bike,
         familyrow::WaitsForScanStop},
        {devicefamily::DomyosTreadmill,
         QStringLiteral("domyostreadmill"),
         {QStringLiteral("Domyos"), {QStringLiteral("PaceRelay")}},
         [](const driveroptions &o) -> bluetoothdevice * {
             return new domyostreadmill(o.pollDeviceTime, o.noConsole, o.noHeartService, 0.0, 0.0);
         },
         relaykind::Treadmill,
         familyrow::KeepsStateFile | familyrow::WaitsForScanStop},
        {devicefamily::EchelonConnectSport,
         QStringLiteral("echelonconnectsport"),
         {QStringLiteral("ECH-SPORT"), {}},
         [](const driveroptions &o) -> bluetoothdevice * {
             return new echelonconnectsport(o.noWriteResistance, o.noHeartService);
         },
         relaykind::Bike,
         0},
        {devicefamily::ToorxTreadmill,
         QStringLiteral("toorxtreadmill"),
         {QStringLiteral("TRX ROUTE KEY"), {}},
         [](const driveroptions &) -> bluetoothdevice * { return new toorxtreadmill(); },
         relaykind::None,
         0},
        {devicefamily::TrxAppGateUsbTreadmill,
         QStringLiteral("trxappgateusbtreadmill"),
         {QStringLiteral("TOORX"), {}},
         [](const driveroptions &) -> bluetoothdevice * { return new trxappgateusbtreadmill(); },
         relaykind::Treadmill,
         0},
        // Standard machines: the Fitness Machine Service's kinds (a rower and a cross trainer
        // are published as the bike, the nearest kind the default profile has), then the sensors.
        {devicefamily::FtmsTreadmill, QStringLiteral("ftmstreadmill"), {},
         [](const driveroptions &o) -> bluetoothdevice * { return new ftmstreadmill(o.noHeartService); },
         relaykind::Treadmill, 0, 0x1826, ftmsdata::TreadmillData},
        {devicefamily::FtmsBike, QStringLiteral("ftmsbike"), {},
         [](const driveroptions &o) -> bluetoothdevice * {
             return new ftmsbike(ftmsdata::IndoorBikeData, o.noWriteResistance, o.noHeartService,
                                 o.bikeResistanceOffset, o.bikeResistanceGain);
         },
         relaykind::Bike, 0, 0x1826, ftmsdata::IndoorBikeData},
        {devicefamily::FtmsRower, QStringLiteral("ftmsbike"), {},
         [](const driveroptions &o) -> bluetoothdevice * {
             return new ftmsbike(ftmsdata::RowerData, o.noWriteResistance, o.noHeartService, o.bikeResistanceOffset,
                                 o.bikeResistanceGain);
         },
         relaykind::Bike, 0, 0x1826, ftmsdata::RowerData},
        {devicefamily::FtmsCrossTrainer, QStringLiteral("ftmsbike"), {},
         [](const driveroptions &o) -> bluetoothdevice * {
             return new ftmsbike(ftmsdata::CrossTrainerData, o.noWriteResistance, o.noHeartService,
                                 o.bikeResistanceOffset, o.bikeResistanceGain);
         },
         relaykind::Bike, 0, 0x1826, ftmsdata::CrossTrainerData},
        {devicefamily::PowerSensor, QStringLiteral("cyclingsensor"), {},
         [](const driveroptions &o) -> bluetoothdevice * {
             return new cyclingsensor(cyclingsensor::Power, o.noHeartService);
         },
         relaykind::Bike, 0, cyclingdata::CyclingPowerService, 0},
        {devicefamily::CadenceSensor, QStringLiteral("cyclingsensor"), {},
         [](const driveroptions &o) -> bluetoothdevice * {
             return new cyclingsensor(cyclingsensor::Cadence, o.noHeartService);
         },
         relaykind::Bike, 0, cyclingdata::CscService, 0},
    };
    return rows;
}

const familyrow *familyRow(devicefamily family)
{
    for (const familyrow &row : families())
        if (row.id == family)
            return &row;
    return nullptr;
}

devicefamily familyForName(const QString &name, const QString &nameFilter)
{
    const bool accepted = nameFilter.isEmpty() || name.compare(nameFilter, Qt::CaseInsensitive) == 0;
    if (!accepted)
        return devicefamily::None;
    for (const familyrow &row : families())
        if (row.rule.accepts(name))
            return row.id;
    return devicefamily::None;
}

devicefamily familyForDevice(const QBluetoothDeviceInfo &info, const QString &nameFilter)
{
    const devicefamily byName = familyForName(info.name(), nameFilter);
    if (byName != devicefamily::None)
        return byName;
    const bool accepted = nameFilter.isEmpty() || info.name().compare(nameFilter, Qt::CaseInsensitive) == 0;
    if (!accepted || fitnessprofile::isRelay(info))
        return devicefamily::None;
    const QList<QBluetoothUuid> services = info.serviceUuids();
    for (const familyrow &row : families())
        if (row.service && services.contains(QBluetoothUuid(row.service)))
            return row.id;
    return devicefamily::None;
}

std::vector<const familyrow *> ftmsRows()
{
    std::vector<const familyrow *> out;
    for (const familyrow &row : families())
        if (row.data)
            out.push_back(&row);
    return out;
}

namerule familyRule(devicefamily family)
{
    const familyrow *row = familyRow(family);
    return row ? row->rule : namerule();
}

bool familyAccepts(devicefamily family, const QString &name)
{
    return familyRule(family).accepts(name);
}

QString familyName(devicefamily family)
{
    const familyrow *row = familyRow(family);
    return row ? row->driverName : QString();
}
