#include "treadmill.h"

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

void treadmill::changeSpeed(double speed)
{
    requestedSpeed = speed;
}

void treadmill::changeInclination(double inclination)
{
    requestedInclination = inclination;
}

void treadmill::changeSpeedAndInclination(double speed, double inclination)
{
    requestedSpeed = speed;
    requestedInclination = inclination;
}
