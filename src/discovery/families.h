#pragma once

#include "devicefamily.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class bluetooth;
class bluetoothdevice;
class QObject;

// What PaceRelay publishes in front of a family's machine.
enum class relayprofile { None, Treadmill, Bike };

// One machine family. Adding a family is one row here, one driver and one simulated machine.
struct familyrow
{
    // A machine that -simulate (and the pictures) can put on the air.
    struct simulation
    {
        QString name;
        // Its place in the list of -help, which keeps the order it has always had.
        int listed;
        // Puts the machine, with its person on it, on the current radio; the caller owns it.
        std::function<QObject *()> start;
    };

    devicefamily id;
    // The driver's class name, as the log names the family.
    QString driverName;
    // The start of the advertised name, compared case-sensitively; a name that also starts with one
    // of the exclusions is not this family's.
    QString prefix;
    QStringList excluded;
    // The driver, set up from the manager's options.
    std::function<bluetoothdevice *(const bluetooth &manager)> createDriver;
    relayprofile relay;
    // What the manager does around the driver, besides handing it the machine.
    enum flag {
        // Seeds the driver with the speed and inclination of the state file and writes them back
        // whenever they change.
        KeepsStateFile = 1,
        // Tells the driver when the scan has stopped (searchingStop()), which it waits for.
        WaitsForScanStop = 2,
    };
    int flags;
    std::vector<simulation> simulations;

    bool has(flag f) const { return (flags & f) != 0; }
};

// In the order the name rules are tried: the first row whose rule matches wins, so a longer
// prefix comes before a shorter one it starts with (Domyos-Bike before Domyos).
const std::vector<familyrow> &families();
// Null for devicefamily::None.
const familyrow *familyRow(devicefamily family);
