#include "sessionline.h"

#include <cmath>

SessionLine::SessionLine(double s, double i, double d, uint16_t w, int8_t r, uint8_t h, double p, qint64 t)
    : speed(s), inclination(std::isfinite(i) ? std::round(i * 10) / 10 : 0), distance(d), watt(w), resistance(r),
      heart(h), pace(p), timeMs(t)
{}

double SessionLine::paceSeconds(double speed)
{
    if (!(speed >= 1))
        return 0;
    return 3600.0 / speed;
}
