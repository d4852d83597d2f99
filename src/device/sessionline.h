#pragma once

#include <QtGlobal>

#include <cstdint>
#include <limits>

// One per-second sample of the running workout, every value at the width the charts draw it.
class SessionLine
{
public:
    SessionLine() = default;
    SessionLine(double speed, double inclination, double distance, uint16_t watt, int8_t resistance, uint8_t heart,
                double pace, qint64 timeMs);

    double speed = 0;
    // Percent, to a tenth: a belt at 0.5 % is not level.
    double inclination = 0;
    double distance = 0;
    // Whole watts.
    uint16_t watt = 0;
    int8_t resistance = 0;
    uint8_t heart = 0;
    // Seconds per km; 0 when there is no pace (standing, below 1 km/h, or a bike).
    double pace = 0;
    // UTC, milliseconds since 1970.
    qint64 timeMs = 0;
    // What the running training program asks for at that moment; not a number while none runs,
    // and the speed also while the row leaves the speed alone.
    double targetSpeed = std::numeric_limits<double>::quiet_NaN();
    double targetInclination = std::numeric_limits<double>::quiet_NaN();

    // The pace of a speed in km/h, in seconds per km; 0 below 1 km/h, where a pace says nothing.
    static double paceSeconds(double speed);
};
