#pragma once

#include "workout.h"

#include <QByteArray>

class QIODevice;

// A workout as a Training Center activity: one lap, a trackpoint per sample, speed and watts in
// the Activity Extension.
class tcxwriter
{
public:
    static QByteArray write(const workout &w);
    // Straight into the device, so a day-long workout is never held as text in memory.
    static bool write(const workout &w, QIODevice *device);
};
