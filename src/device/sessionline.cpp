#include "sessionline.h"

SessionLine::SessionLine(double s, int8_t i, double d, uint16_t w, int8_t r, uint8_t h, double p, QTime t)
    : speed(s), inclination(i), distance(d), watt(static_cast<uint8_t>(w)), resistance(r), heart(h), pace(p), time(t),
      power(w)
{
}

double SessionLine::paceFigure(double speed, const QTime &pace)
{
    if (speed == 0)
        return 0;
    // An invalid time (below 1 km/h) reads as -1 minute and -1 second, which gives a negative figure.
    const int seconds = pace.minute() * 60 + pace.second();
    if (seconds == 0)
        return 0;
    const int figure = 10000 / seconds;
    return figure < 0 ? 0 : figure;
}
