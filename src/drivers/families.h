#pragma once

#include "devicefamily.h"

#include <QBluetoothDeviceInfo>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class bluetoothdevice;

// What PaceRelay publishes in front of a family's machine.
enum class relaykind { None, Treadmill, Bike };

// What the manager's options say to the drivers it makes.
struct driveroptions
{
    bool noWriteResistance = false;
    bool noHeartService = true;
    bool testResistance = false;
    bool noConsole = false;
    uint32_t pollDeviceTime = 200;
    uint8_t bikeResistanceOffset = 4;
    uint8_t bikeResistanceGain = 1;
};

// One machine family. Adding a family is one row here, one driver, and one simulated machine in
// the catalogue of src/peers.
struct familyrow
{
    devicefamily id;
    // The driver's class name, as the log names the family.
    QString driverName;
    // The advertised names of its machines.
    namerule rule;
    // The driver, set up from the manager's options.
    std::function<bluetoothdevice *(const driveroptions &options)> createDriver;
    relaykind relay;
    // What the manager does around the driver, besides handing it the machine.
    enum flag {
        // Seeds the driver with the speed and inclination of the state file and writes them back
        // whenever they change.
        KeepsStateFile = 1,
        // Tells the driver when the scan has stopped (searchingStop()), which it waits for.
        WaitsForScanStop = 2,
    };
    int flags;
    // A family told by the service it advertises rather than its name (the rule then takes none):
    // the service's 16-bit UUID, and for a Fitness Machine the data characteristic that tells
    // its kind once connected. 0 for the families of names.
    quint16 service = 0;
    quint16 data = 0;

    bool has(flag f) const { return (flags & f) != 0; }
};

// In the order the name rules are tried: the first row whose rule matches wins, so a longer
// prefix comes before a shorter one it starts with (Domyos-Bike before Domyos).
const std::vector<familyrow> &families();
// Null for devicefamily::None.
const familyrow *familyRow(devicefamily family);

// The first rule that matches the name wins; nameFilter, when not empty, must equal the whole
// name ignoring case. The prefix tests themselves are case-sensitive.
devicefamily familyForName(const QString &name, const QString &nameFilter);
// A whole advertisement: the name rules first, then the advertised services, in the order of
// the rows (a Fitness Machine before a sensor, which is the first of its machine's rows). A
// bridge is never a machine (isRelay). nameFilter, when not empty, must equal the whole name.
devicefamily familyForDevice(const QBluetoothDeviceInfo &info, const QString &nameFilter);
// The rows of a Fitness Machine, one for each kind its data tells.
std::vector<const familyrow *> ftmsRows();
// The family's own rule alone, as its driver checks the name it is handed: neither the name
// filter nor the rules tried before it (a Domyos-Bike name passes the Domyos treadmill's rule).
// Empty for None.
namerule familyRule(devicefamily family);
bool familyAccepts(devicefamily family, const QString &name);
// The driver's class name; empty for None.
QString familyName(devicefamily family);
