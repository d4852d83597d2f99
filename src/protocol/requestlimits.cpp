#include "requestlimits.h"

#include <cmath>

namespace {
QString held(const char *what, double asked, double limit)
{
    return QString::fromLatin1(what) + QStringLiteral(" ") + QString::number(asked) +
           QStringLiteral(" above the limit ") + QString::number(limit) + QStringLiteral(", held to ") +
           QString::number(limit);
}

QString machineHeld(const char *what, double asked, const char *side, double end)
{
    return QString::fromLatin1(what) + QStringLiteral(" ") + QString::number(asked) + QStringLiteral(" ") +
           QString::fromLatin1(side) + QStringLiteral(" the machine's ") + QString::number(end) +
           QStringLiteral(", held to ") + QString::number(end);
}

QString impossible(const char *what, double value, double lowest, double highest, const char *unit)
{
    const QString name = QString::fromLatin1(what) + QStringLiteral(" ");
    if (!std::isfinite(value))
        return name + QString::number(value) + QStringLiteral(" is not a number");
    if (value >= lowest && value <= highest)
        return QString();
    const bool below = value < lowest;
    return name + QString::number(value) + QString::fromLatin1(unit) +
           (below ? QStringLiteral(" is below the machine's ") : QStringLiteral(" is above the machine's ")) +
           QString::number(below ? lowest : highest) + QString::fromLatin1(unit);
}

double heldInto(const char *what, double value, double lowest, double highest, QString &note)
{
    if (!std::isfinite(value)) {
        note = QString::fromLatin1(what) + QStringLiteral(" ") + QString::number(value) +
               QStringLiteral(" is not a number");
        return value;
    }
    if (value < lowest) {
        note = machineHeld(what, value, "below", lowest);
        return lowest;
    }
    if (value > highest) {
        note = machineHeld(what, value, "above", highest);
        return highest;
    }
    return value;
}
} // namespace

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

QString requestlimits::speedImpossible(double kmh)
{
    return impossible("speed", kmh, 0, machineMaxSpeed, " km/h");
}

QString requestlimits::inclineImpossible(double percent)
{
    return impossible("inclination", percent, machineMinIncline, machineMaxIncline, " %");
}

double requestlimits::machineSpeed(double kmh, QString &note)
{
    return heldInto("speed", kmh, 0, machineMaxSpeed, note);
}

double requestlimits::machineIncline(double percent, QString &note)
{
    return heldInto("incline", percent, machineMinIncline, machineMaxIncline, note);
}

int requestlimits::machineResistance(int level, QString &note)
{
    return int(heldInto("resistance", level, machineMinResistance, machineMaxResistance, note));
}

QString requestlimits::speedHeldNote(double kmh) const
{
    if (!speedAbove(kmh))
        return QString();
    return QStringLiteral("held to ") + QString::number(maxSpeed) + QStringLiteral(" km/h by -max-speed");
}

QString requestlimits::inclineHeldNote(double percent) const
{
    if (!inclineAbove(percent))
        return QString();
    return QStringLiteral("held to ") + QString::number(maxIncline) + QStringLiteral(" % by -max-incline");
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
