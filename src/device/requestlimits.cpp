#include "requestlimits.h"

#include <cmath>

namespace {
QString held(const char *what, double asked, double limit)
{
    return QString::fromLatin1(what) + QStringLiteral(" ") + QString::number(asked) +
           QStringLiteral(" above the limit ") + QString::number(limit) + QStringLiteral(", held to ") +
           QString::number(limit);
}
} // namespace

requestlimits &requestlimits::active()
{
    static requestlimits limits;
    return limits;
}

bool requestlimits::speedPossible(double kmh)
{
    return std::isfinite(kmh) && kmh >= 0 && kmh <= machineMaxSpeed;
}

bool requestlimits::inclinePossible(double percent)
{
    return std::isfinite(percent) && percent >= machineMinIncline && percent <= machineMaxIncline;
}

bool requestlimits::resistancePossible(double level)
{
    return std::isfinite(level) && level >= machineMinResistance && level <= machineMaxResistance;
}

double requestlimits::speed(double kmh, QString &note) const
{
    if (!speedAbove(kmh))
        return kmh;
    note = held("speed", kmh, maxSpeed);
    return maxSpeed;
}

double requestlimits::incline(double percent, QString &note) const
{
    if (!inclineAbove(percent))
        return percent;
    note = held("incline", percent, maxIncline);
    return maxIncline;
}

int requestlimits::resistance(int level, QString &note) const
{
    if (!resistanceAbove(level))
        return level;
    note = held("resistance", level, maxResistance);
    return maxResistance;
}
