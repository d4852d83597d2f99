#pragma once

#include <QString>
#include <QVector>

#include <cstdint>

// One second of a workout, with every value at its full width. Distance, calories and elevation
// gain count from the start of the workout, whatever the machine's own counters did meanwhile.
struct workoutsample
{
    // UTC, milliseconds since 1970.
    qint64 timeMs = 0;
    // Seconds of the workout, pauses left out.
    double elapsed = 0;
    double speedKmh = 0;
    double distanceKm = 0;
    double inclination = 0;
    double elevationGain = 0;
    int cadence = 0;
    int power = 0;
    int resistance = 0;
    int heart = 0;
    double calories = 0;
};

// What the files say of a whole workout.
struct workouttotals
{
    double elapsedSeconds = 0;
    double timerSeconds = 0;
    double distanceMeters = 0;
    double calories = 0;
    double ascentMeters = 0;
    double avgSpeed = 0;
    double maxSpeed = 0;
    int avgHeart = 0;
    int maxHeart = 0;
    int avgCadence = 0;
    int maxCadence = 0;
    int avgPower = 0;
    int maxPower = 0;
};

// A workout: the samples of one run or ride, and the kind of machine it was done on.
struct workout
{
    bool bike = false;
    // What a bike's workout was done on, for the files' sport: most are pedalled, some machines
    // published as a bike are rowed or strode.
    enum motion { Pedalling, Rowing, Striding };
    motion way = Pedalling;
    QVector<workoutsample> samples;
    // How the power was corrected (powercorrection::text()); empty: as the machine gave it.
    QString powerCorrection;

    // Speeds in m/s. Averages of heart rate are over the samples that have one.
    workouttotals totals() const;
    // Whether sample i follows a pause (the machine was away): the files stop the timer there.
    bool resumesAt(int i) const;
};
