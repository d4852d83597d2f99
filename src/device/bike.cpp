#include "bike.h"

#include "requestlimits.h"

bike::bike() = default;

bike::~bike()
{
    releaseVirtualDevice();
}

uint8_t bike::fanSpeed()
{
    return fanLevel;
}

bool bike::connected()
{
    return false;
}

bluetoothdevice::DeviceType bike::deviceType()
{
    return Bike;
}

int8_t bike::currentResistance()
{
    return resistanceLevel;
}

uint8_t bike::currentCadence()
{
    return cadenceRpm;
}

double bike::currentCrankRevolutions()
{
    return crankRevolutions;
}

uint16_t bike::lastCrankEventTime()
{
    return crankEventTime;
}

uint16_t bike::watts()
{
    return 0;
}

void bike::changeResistance(int8_t res)
{
    // The last guard before a driver: a level the bikes do not have is held to the nearest they do.
    QString note;
    res = static_cast<int8_t>(requestlimits::machineResistance(res, note));
    if (!note.isEmpty())
        emit debug(QStringLiteral("request ") + note);
    requestedResistance = res;
}

bool bike::takeRequestedResistance(int8_t &level)
{
    const std::optional<int8_t> taken = take(requestedResistance);
    if (!taken)
        return false;
    level = *taken;
    return true;
}
