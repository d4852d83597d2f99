#pragma once

#include <QTime>

#include <cstdint>

// One per-second sample of the running workout.
class SessionLine
{
public:
    SessionLine() = default;
    SessionLine(double speed, int8_t inclination, double distance, uint16_t watt, int8_t resistance, uint8_t heart,
                double pace, QTime time);

    double speed = 0;
    int8_t inclination = 0;
    double distance = 0;
    uint8_t watt = 0;
    int8_t resistance = 0;
    uint8_t heart = 0;
    double pace = 0;
    QTime time;
    // The power at its full width, for the charts; watt keeps its 8 bits.
    uint16_t power = 0;

    // The pace figure: 10000 divided, in integers, by the pace in seconds per km; 0 when not moving.
    static double paceFigure(double speed, const QTime &pace);
};
