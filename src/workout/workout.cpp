#include "workout.h"

#include <algorithm>
#include <cmath>

workouttotals workout::totals() const
{
    workouttotals t;
    if (samples.isEmpty())
        return t;
    const workoutsample &first = samples.first();
    const workoutsample &last = samples.last();
    t.elapsedSeconds = (last.timeMs - first.timeMs) / 1000.0;
    t.timerSeconds = last.elapsed - first.elapsed;
    t.distanceMeters = last.distanceKm * 1000.0;
    t.calories = last.calories;
    t.ascentMeters = last.elevationGain;
    t.avgSpeed = t.timerSeconds > 0 ? t.distanceMeters / t.timerSeconds : 0;
    double cadenceSum = 0;
    double powerSum = 0;
    double heartSum = 0;
    int heartCount = 0;
    for (const workoutsample &s : samples) {
        t.maxSpeed = std::max(t.maxSpeed, s.speedKmh / 3.6);
        t.maxCadence = std::max(t.maxCadence, s.cadence);
        t.maxPower = std::max(t.maxPower, s.power);
        t.maxHeart = std::max(t.maxHeart, s.heart);
        cadenceSum += s.cadence;
        powerSum += s.power;
        if (s.heart > 0) {
            heartSum += s.heart;
            ++heartCount;
        }
    }
    t.avgCadence = int(std::lround(cadenceSum / samples.size()));
    t.avgPower = int(std::lround(powerSum / samples.size()));
    t.avgHeart = heartCount ? int(std::lround(heartSum / heartCount)) : 0;
    return t;
}

bool workout::resumesAt(int i) const
{
    return i > 0 && i < samples.size() && samples.at(i).elapsed == samples.at(i - 1).elapsed;
}
