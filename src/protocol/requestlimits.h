#pragma once

#include <QString>

// The highest speed, inclination and resistance the user lets a training application, a program
// or a GPX track ask of the machine (-max-speed, -max-incline, -max-resistance or their settings).
// The machine's console is the user's own hand and is never held to them. Made at start-up and
// handed down as a value to whoever holds a request to them; it lives with the protocols, as the
// control point publishes and enforces the same ranges.
struct requestlimits
{
    // km/h, percent and level; negative: no limit.
    double maxSpeed = -1;
    double maxIncline = -1;
    int maxResistance = -1;

    // What the machines take, whatever the user's limits: a belt from standing to 22 km/h (a
    // moving belt goes no slower than 1 km/h), an inclination from level to 15 %, and a bike's
    // resistance from 1 to 15. A value outside these, or one that is not a finite number, is no
    // target for any machine.
    static constexpr double machineMaxSpeed = 22;
    static constexpr double machineMinMovingSpeed = 1;
    static constexpr double machineMinIncline = 0;
    static constexpr double machineMaxIncline = 15;
    static constexpr int machineMinResistance = 1;
    static constexpr int machineMaxResistance = 15;
    static bool speedPossible(double kmh);
    static bool inclinePossible(double percent);
    static bool resistancePossible(double level);
    // Why a target is none for any machine, for the user ("speed 80 km/h is above the machine's
    // 22 km/h", "inclination nan is not a number"); empty when the machine takes it.
    static QString speedImpossible(double kmh);
    static QString inclineImpossible(double percent);
    // A finite target held into the machine's range (what does not move the belt backwards or tilt
    // it below level), with a note for the log when it was ("speed -5 below the machine's 0, held
    // to 0"). A value that is not finite is returned as it is, with a note: it is no target at all.
    static double machineSpeed(double kmh, QString &note);
    static double machineIncline(double percent, QString &note);
    static int machineResistance(int level, QString &note);

    bool any() const { return maxSpeed >= 0 || maxIncline >= 0 || maxResistance >= 0; }
    bool speedAbove(double kmh) const { return maxSpeed >= 0 && kmh > maxSpeed; }
    bool inclineAbove(double percent) const { return maxIncline >= 0 && percent > maxIncline; }
    bool resistanceAbove(int level) const { return maxResistance >= 0 && level > maxResistance; }

    // The request held to its limit. When it was, note says so for the log ("speed 25 above the
    // limit 12, held to 12"); otherwise note is left alone.
    double speed(double kmh, QString &note) const;
    double incline(double percent, QString &note) const;
    int resistance(int level, QString &note) const;
    // What a program's view says of a target this limit holds ("held to 12 km/h by -max-speed"),
    // or empty when it holds nothing.
    QString speedHeldNote(double kmh) const;
    QString inclineHeldNote(double percent) const;
};
