#pragma once

#include <QByteArray>

#include <cstdint>

// The serial lines of Toorx treadmills with the TRX ROUTE KEY (Bluetooth classic, RFCOMM).
//
// The bridge writes the poll frame 55 17 01 01 53 every tick. The machine answers with lines cut
// at 0x0A (the newline belongs to the line); a line of exactly 17 bytes is a status line,
// big-endian:
//   0..6    not read
//   7..8    elapsed time, seconds
//   9..10   distance, raw machine value
//   11..12  energy, raw machine value
//   13..14  belt speed, hundredths of km/h
//   15      inclination, whole percent
//   16      the line's last byte; in a complete line it is the terminating 0x0A, which is not a
//           heart rate, so a heart rate is only taken from a line whose last byte is not 0x0A
class toorxlines
{
public:
    struct status
    {
        uint16_t elapsedSeconds = 0;
        uint16_t distance = 0;
        uint16_t energy = 0;
        double speedKmh = 0;
        uint8_t inclinationPercent = 0;
        bool hasHeart = false;
        uint8_t heartBpm = 0;
    };

    static constexpr int statusLength = 17;
    static constexpr char terminator = '\n';

    static QByteArray poll();
    // False (and out untouched) for a line of any other length.
    static bool decodeStatus(const QByteArray &line, status &out);
    // The machine's side: one complete status line, ending in 0x0A.
    static QByteArray encodeStatus(const status &values);
};
