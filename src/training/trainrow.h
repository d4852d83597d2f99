#pragma once

#include <QTime>

// One row of a training program: how long it lasts and the targets it sets when it begins.
class trainrow
{
public:
    // The length of the row as the time elapsed since 00:00:00 (a five-minute row is 00:05:00).
    QTime duration;
    double speed = 0;
    double inclination = 0;
    // The row also imposes its speed; otherwise it only sets the inclination.
    bool forcespeed = false;

    // The length in seconds. A duration that did not parse counts as a row of no length, in the
    // schedule as in the totals, so a bad cell or attribute can never yield a negative length.
    int seconds() const;
};
