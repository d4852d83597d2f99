#include "families.h"

#include "bluetooth.h"
#include "domyosbike.h"
#include "domyostreadmill.h"
#include "echelonconnectsport.h"
#include "toorxtreadmill.h"
#include "trxappgateusbtreadmill.h"

#include "simdomyosbike.h"
#include "simdomyostreadmill.h"
#include "simechelonbike.h"
#include "simtoorxtreadmill.h"
#include "simtrxtreadmill.h"

const std::vector<familyrow> &families()
{
    // Our own bridges advertise as PaceRelay, and a bike's name also starts with "Domyos".
    static const std::vector<familyrow> rows = {
        {devicefamily::DomyosBike,
         QStringLiteral("domyosbike"),
         QStringLiteral("Domyos-Bike"),
         {QStringLiteral("PaceRelay")},
         [](const bluetooth &m) -> bluetoothdevice * {
             return new domyosbike(m.noWriteResistance, m.noHeartService, m.testResistance, m.bikeResistanceOffset,
                                   m.bikeResistanceGain);
         },
         relayprofile::Bike,
         familyrow::WaitsForScanStop,
         // Someone pedalling at 75 rpm.
         {{QStringLiteral("domyos-bike"), 5,
           []() -> QObject * {
               auto *bike = new simdomyosbike();
               bike->setCadence(75);
               return bike;
           }}}},
        {devicefamily::DomyosTreadmill,
         QStringLiteral("domyostreadmill"),
         QStringLiteral("Domyos"),
         {QStringLiteral("PaceRelay")},
         [](const bluetooth &m) -> bluetoothdevice * {
             return new domyostreadmill(m.pollDeviceTime, m.noConsole, m.noHeartService, 0.0, 0.0);
         },
         relayprofile::Treadmill,
         familyrow::KeepsStateFile | familyrow::WaitsForScanStop,
         // A console alone: the training application's session moves its belt.
         {{QStringLiteral("domyos-treadmill"), 4, []() -> QObject * { return new simdomyostreadmill(); }}}},
        {devicefamily::EchelonConnectSport,
         QStringLiteral("echelonconnectsport"),
         QStringLiteral("ECH-SPORT"),
         {},
         [](const bluetooth &m) -> bluetoothdevice * {
             return new echelonconnectsport(m.noWriteResistance, m.noHeartService);
         },
         relayprofile::Bike,
         0,
         // A rider.
         {{QStringLiteral("echelon-bike"), 1,
           []() -> QObject * {
               auto *bike = new simechelonbike();
               bike->ride();
               return bike;
           }}}},
        {devicefamily::ToorxTreadmill,
         QStringLiteral("toorxtreadmill"),
         QStringLiteral("TRX ROUTE KEY"),
         {},
         [](const bluetooth &) -> bluetoothdevice * { return new toorxtreadmill(); },
         relayprofile::None,
         0,
         // Bluetooth classic, with a runner.
         {{QStringLiteral("toorx-treadmill"), 2,
           []() -> QObject * {
               auto *treadmill = new simtoorxtreadmill();
               treadmill->runWorkout();
               return treadmill;
           }}}},
        {devicefamily::TrxAppGateUsbTreadmill,
         QStringLiteral("trxappgateusbtreadmill"),
         QStringLiteral("TOORX"),
         {},
         [](const bluetooth &) -> bluetoothdevice * { return new trxappgateusbtreadmill(); },
         relayprofile::Treadmill,
         0,
         // The AppGate module with a runner on its console; the application's session shows the
         // requests the module cannot take.
         {{QStringLiteral("trx-treadmill"), 0,
           []() -> QObject * {
               auto *treadmill = new simtrxtreadmill();
               treadmill->runWorkout();
               return treadmill;
           }}}},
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
