#pragma once

#include "trainrow.h"

#include <QString>

class trainprogram;

// Where a training program stands, as both user interfaces show it: the row it is in, the time
// left in the row and in the program, the next row's targets and the distance still to cover.
// The program counts only the seconds in which the machine moves, and so does all of this.
struct programprogress
{
    // The program has rows; running: it has been started and has not ended.
    bool loaded = false;
    bool running = false;
    bool ended = false;
    // The row it is in, from 1, of the rows it will run: a row of no length after the first
    // ends the program, so the rows after it never run.
    int row = 0;
    int rows = 0;
    trainrow current;
    // Seconds; -1 where a row of no length makes it endless.
    int rowLeft = 0;
    int programLeft = 0;
    bool hasNext = false;
    trainrow next;
    // Kilometres, when every row still to run imposes its speed (a track always does); -1 when not.
    double distanceLeftKm = -1;

    static programprogress of(const trainprogram *program);

    // What the program asks of the machine now; not a number where it asks nothing.
    double targetSpeed() const;
    double targetInclination() const;

    // "1:02:03" or "2:03"; "--" for an endless time.
    static QString clock(int seconds);
    // "8 km/h, 2 %", or "2 %" for a row that leaves the speed alone; speeds in miles per hour when
    // milesPerKm is not 1.
    static QString targets(const trainrow &r, double milesPerKm = 1.0);
};
