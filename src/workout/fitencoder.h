#pragma once

#include "workout.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// A workout as a FIT activity file, after Garmin's public protocol: file id, device, timer
// events, one record per sample, one lap, the session and the activity.
class fitencoder
{
public:
    // The whole file, header and closing CRC included, naming the version of the program that
    // made it ("1.3.1"; none when empty). Empty for a workout without samples.
    static QByteArray encode(const workout &w, const QString &version = QString());
    // The protocol's CRC-16, carried on from crc over size bytes.
    static uint16_t crc(const char *data, int size, uint16_t crc = 0);
    // FIT time: seconds since 1989-12-31 00:00:00 UTC.
    static uint32_t fitTime(qint64 utcMs);
};
