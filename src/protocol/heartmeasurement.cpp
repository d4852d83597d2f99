/*
 * Reads a strap's notification into a reading and builds such notifications for the simulated
 * strap. In both directions the flags byte decides how wide the value is and what follows it.
 */
#include "heartmeasurement.h"

#include <QList>

namespace {
uint16_t u16At(const QByteArray &b, int i)
{
    return uint16_t(uint8_t(b.at(i)) | (uint8_t(b.at(i + 1)) << 8));
}

void putU16(QByteArray &out, uint16_t v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}
} // namespace

heartmeasurement::reading heartmeasurement::parse(const QByteArray &value)
{
    reading r;
    if (value.isEmpty())
        return r;
    const uint8_t flags = uint8_t(value.at(0));
    const bool sixteenBit = flags & 0x01;
    const bool energy = flags & 0x08;
    // Flags 0x09 (16-bit value and energy) need 1 + 2 + 2 = 5 bytes. A shorter value is refused
    // before the reads below, since at() must not go past the end.
    const int needed = 1 + (sixteenBit ? 2 : 1) + (energy ? 2 : 0);
    if (value.size() < needed)
        return r;
    r.valid = true;
    r.flags = flags;
    r.bpm = sixteenBit ? u16At(value, 1) : uint8_t(value.at(1));
    r.contactSupported = flags & 0x04;
    r.contactDetected = r.contactSupported && (flags & 0x02);
    r.hasEnergy = energy;
    if (energy)
        r.energyKj = u16At(value, sixteenBit ? 3 : 2);
    return r;
}

QByteArray heartmeasurement::encode(uint16_t bpm, bool sixteenBit, contact status, const QList<uint16_t> &rrIntervals)
{
    uint8_t flags = sixteenBit ? 0x01 : 0x00;
    if (status == contact::Lost)
        flags |= 0x04;
    else if (status == contact::Detected)
        flags |= 0x06;
    if (!rrIntervals.isEmpty())
        flags |= 0x10;
    QByteArray out;
    out.append(char(flags));
    // Without the 16-bit flag a rate of 300 goes out as 255; cutting it to its low byte would send
    // 44.
    if (sixteenBit)
        putU16(out, bpm);
    else
        out.append(char(bpm > 255 ? 255 : bpm));
    for (uint16_t rr : rrIntervals)
        putU16(out, rr);
    return out;
}
