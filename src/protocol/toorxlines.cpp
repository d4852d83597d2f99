/*
 * Decodes a status line by fixed byte offsets and builds the same line for the machine's side.
 * Both directions share the offsets and the big-endian helpers, so a field moved in one must move
 * in the other.
 */
#include "toorxlines.h"

#include <cmath>

namespace {
uint16_t be16(const QByteArray &l, int i)
{
    return static_cast<uint16_t>((static_cast<uint8_t>(l.at(i)) << 8) | static_cast<uint8_t>(l.at(i + 1)));
}

void put16(QByteArray &l, int i, uint16_t v)
{
    l[i] = static_cast<char>(v >> 8);
    l[i + 1] = static_cast<char>(v & 0xFF);
}
} // namespace

QByteArray toorxlines::poll()
{
    return QByteArray::fromHex("5517010153");
}

bool toorxlines::decodeStatus(const QByteArray &line, status &out)
{
    // The exact length keeps the fixed offsets, up to 16, in range.
    if (line.size() != statusLength)
        return false;
    status s;
    s.elapsedSeconds = be16(line, 7);
    s.distance = be16(line, 9);
    s.energy = be16(line, 11);
    s.speedKmh = be16(line, 13) / 100.0;
    s.inclinationPercent = static_cast<uint8_t>(line.at(15));
    const uint8_t last = static_cast<uint8_t>(line.at(16));
    // A last byte of 72 is a heart rate of 72, while 10 is the terminator and gives none.
    s.hasHeart = last != static_cast<uint8_t>(terminator);
    s.heartBpm = s.hasHeart ? last : 0;
    out = s;
    return true;
}

QByteArray toorxlines::encodeStatus(const status &v)
{
    QByteArray l(statusLength, char(0));
    l[0] = char(0x55);
    l[1] = char(0x17);
    l[2] = char(0x81);
    put16(l, 7, v.elapsedSeconds);
    put16(l, 9, v.distance);
    put16(l, 11, v.energy);
    // Rounded because 0.29 * 100.0 comes out just under 29, which a plain cast would send as 28.
    // Zero, negative and NaN speeds become 0.
    const double hundredths = v.speedKmh > 0 ? std::round(v.speedKmh * 100.0) : 0.0;
    put16(l, 13, hundredths > 65535.0 ? uint16_t(65535) : static_cast<uint16_t>(hundredths));
    l[15] = static_cast<char>(v.inclinationPercent);
    l[16] = terminator;
    return l;
}
