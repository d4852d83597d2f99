#include "families.h"

#include "domyosbike.h"
#include "domyostreadmill.h"
#include "echelonconnectsport.h"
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
