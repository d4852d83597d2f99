#pragma once

#include "workout.h"

#include <QByteArray>

// A workout as a Training Center activity: one lap, a trackpoint per sample, speed and watts in
// the Activity Extension.
class tcxwriter
{
public:
    static QByteArray write(const workout &w);
};
