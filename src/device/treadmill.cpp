#include "treadmill.h"

#include "requestlimits.h"

#include <cmath>

treadmill::treadmill() = default;

treadmill::~treadmill()
{
    releaseVirtualDevice();
}

uint8_t treadmill::fanSpeed()
{
    return fanLevel;
}

bool treadmill::connected()
{
    return false;
}

bluetoothdevice::DeviceType treadmill::deviceType()
{
    return Treadmill;
}

double treadmill::currentInclination()
{
    return inclinationPercent;
}

double treadmill::elevationGain()
{
    return elevationMeters;
}

uint16_t treadmill::watts(double weight)
{
    const double v = currentSpeed();
    if (!(v > 0))
        return 0;
    double a = 210.0 / (60.0 / v);
    a = a * weight;
    a = a / 1000.0;
    a = a * 75.0;
    const double b = weight * 9.8;
    const double c = (currentInclination() / 100.0) * b;
    return static_cast<uint16_t>(static_cast<int64_t>(c + a));
}

// The last guard before a driver: whatever asked (a user interface, a program, a training
// application), the belt is never asked to run backwards, past its top speed or below level, and a
// value that is not a number is no request at all.
bool treadmill::machineTarget(double &value, bool incline)
{
    QString note;
    value = incline ? requestlimits::machineIncline(value, note) : requestlimits::machineSpeed(value, note);
    if (note.isEmpty())
        return true;
    if (!std::isfinite(value)) {
        emit debug(QStringLiteral("request dropped: ") + note);
        return false;
    }
    emit debug(QStringLiteral("request ") + note);
    return true;
}

void treadmill::changeSpeed(double speed)
{
    if (machineTarget(speed, false))
        requestedSpeed = speed;
}

void treadmill::changeInclination(double inclination)
{
    if (machineTarget(inclination, true))
        requestedInclination = inclination;
}

void treadmill::changeSpeedAndInclination(double speed, double inclination)
{
    if (machineTarget(speed, false))
        requestedSpeed = speed;
    if (machineTarget(inclination, true))
        requestedInclination = inclination;
}
