/*
 * Builds the notification values byte by byte and takes them apart again. The encoders append
 * their fields in the order of the flag bits; scaled speeds and inclinations go through low16(),
 * and the WithTime forms extend the base value by setting one more flag bit and appending the
 * field behind it. The decoders walk a cursor through the value and must read or skip each flagged
 * field in order, since one missed field would shift all later ones. A cursor that runs out stays
 * failed, so one check at the end settles valid.
 */
#include "fitnessdata.h"

#include <cmath>

namespace {
void putU16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}

// Reads little-endian fields from a value, never beyond its end; a read past the end marks the
// cursor as failed and returns 0.
class cursor
{
public:
    // Keeps a reference, not a copy, so the value must outlive the cursor; the decoders build it
    // on their own parameter, which does.
    explicit cursor(const QByteArray &v) : data(v) {}
    bool ok() const { return good; }
    bool skip(int n)
    {
        // With 5 bytes and at = 4, skip(2) fails and at stays 4. The failure sticks: even a later
        // read that would fit returns 0.
        if (!good || n > data.size() - at) {
            good = false;
            return false;
        }
        at += n;
        return true;
    }
    quint8 u8()
    {
        if (!skip(1))
            return 0;
        return quint8(data.at(at - 1));
    }
    quint16 u16()
    {
        if (!skip(2))
            return 0;
        // The casts to quint8 come first because char may be signed: byte E8 would otherwise widen
        // to a negative number and fill the high bits. E8 03 reads as 1000.
        return quint16(quint8(data.at(at - 2)) | (quint8(data.at(at - 1)) << 8));
    }
    qint16 s16() { return qint16(u16()); }
    quint32 u32()
    {
        // Two statements fix the order of the reads; within one expression the compiler could take
        // the high half first.
        const quint32 lo = u16();
        const quint32 hi = u16();
        return lo | (hi << 16);
    }

private:
    const QByteArray &data;
    int at = 0;
    bool good = true;
};

constexpr double degreesPerRadian = 57.29577951308232;
} // namespace

qint64 fitnessdata::roundHalfUp(double value)
{
    // Converting NaN or an infinity to an integer is undefined, so they leave before the cast.
    if (!std::isfinite(value))
        return 0;
    const double r = std::floor(value + 0.5);
    // Far outside any 16-bit field anyway; keeps the conversion defined.
    if (r >= 9.0e18)
        return Q_INT64_C(9000000000000000000);
    if (r <= -9.0e18)
        return -Q_INT64_C(9000000000000000000);
    return qint64(r);
}

quint16 fitnessdata::low16(double value)
{
    // Through quint64 a negative number keeps its two's complement bits: an inclination of -2.5 %
    // is scaled to -25 and goes out as FFE7, which a signed reader takes as -25 again.
    return quint16(quint64(roundHalfUp(value)) & 0xFFFF);
}

QByteArray fitnessdata::treadmillData(double speedKmh, double inclinationPercent, quint8 heart)
{
    QByteArray out;
    putU16(out, 0x0108);
    putU16(out, low16(speedKmh * 100.0));
    putU16(out, low16(inclinationPercent * 10.0));
    // The angle of a slope given in percent: 10 % is atan(0.1) = 5.71 degrees, sent as 57.
    putU16(out, low16(std::atan(inclinationPercent / 100.0) * degreesPerRadian * 10.0));
    out.append(char(heart));
    return out;
}

QByteArray fitnessdata::indoorBikeData(double speedKmh, quint8 cadenceRpm, qint8 resistance, quint16 watts,
                                       quint8 heart)
{
    QByteArray out;
    putU16(out, 0x0264);
    putU16(out, low16(speedKmh * 100.0));
    putU16(out, quint16(cadenceRpm * 2));
    // Widened with its sign first, so -1 becomes FFFF.
    putU16(out, quint16(qint16(resistance)));
    putU16(out, watts);
    out.append(char(heart));
    return out;
}

namespace {
quint16 elapsedField(double seconds)
{
    // Whole seconds; the field holds 18 hours, and a longer session shows its last value.
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    // Compared before the cast, because a double beyond the range of quint16 has no defined
    // conversion. Fractions are dropped: 59.9 gives 59.
    return seconds >= 65535.0 ? quint16(65535) : quint16(seconds);
}
} // namespace

QByteArray fitnessdata::treadmillDataWithTime(double speedKmh, double inclinationPercent, quint8 heart,
                                              double elapsedSeconds)
{
    QByteArray out = treadmillData(speedKmh, inclinationPercent, heart);
    // Byte 1 is the high byte of the little-endian flags, so 0x04 here is bit 10 and 0x0108
    // becomes 0x0508. The time can simply be appended because no field of a higher bit is present.
    out[1] = char(out.at(1) | 0x04);
    putU16(out, elapsedField(elapsedSeconds));
    return out;
}

QByteArray fitnessdata::indoorBikeDataWithTime(double speedKmh, quint8 cadenceRpm, qint8 resistance, quint16 watts,
                                               quint8 heart, double elapsedSeconds)
{
    QByteArray out = indoorBikeData(speedKmh, cadenceRpm, resistance, watts, heart);
    // In the high byte 0x08 is bit 11: 0x0264 becomes 0x0A64.
    out[1] = char(out.at(1) | 0x08);
    putU16(out, elapsedField(elapsedSeconds));
    return out;
}

QByteArray fitnessdata::cscMeasurement(double crankRevolutions, quint16 lastCrankEventTime)
{
    QByteArray out;
    out.append(char(0x02));
    // Truncated towards zero, then the low 16 bits: the count wraps as the standard expects.
    const double whole = std::isfinite(crankRevolutions) ? std::trunc(crankRevolutions) : 0.0;
    // The number is whole by now, so the rounding in low16() changes nothing: 12.9 revolutions go
    // out as 12, and 65537.2 as 1.
    putU16(out, low16(whole));
    putU16(out, lastCrankEventTime);
    return out;
}

QByteArray fitnessdata::heartRateMeasurement(quint8 heart)
{
    QByteArray out;
    out.append(char(0x00));
    out.append(char(heart));
    return out;
}

fitnessdata::treadmillsample fitnessdata::decodeTreadmillData(const QByteArray &value)
{
    treadmillsample s;
    cursor c(value);
    s.flags = c.u16();
    const quint16 f = s.flags;
    // Bit 0 works the other way round from the rest: the speed is present when it is clear.
    s.hasSpeed = !(f & 0x0001);
    if (s.hasSpeed)
        s.speed = c.u16() / 100.0;
    if (f & 0x0002) // average speed
        c.skip(2);
    if (f & 0x0004) // total distance
        c.skip(3);
    s.hasInclination = f & 0x0008;
    if (s.hasInclination) {
        s.inclination = c.s16() / 10.0;
        s.rampAngle = c.s16() / 10.0;
    }
    if (f & 0x0010) // elevation gain, positive and negative
        c.skip(4);
    if (f & 0x0020) // instantaneous pace
        c.skip(1);
    if (f & 0x0040) // average pace
        c.skip(1);
    if (f & 0x0080) // total energy, per hour, per minute
        c.skip(5);
    s.hasHeart = f & 0x0100;
    if (s.hasHeart)
        s.heart = c.u8();
    if (f & 0x0200) // metabolic equivalent
        c.skip(1);
    s.hasElapsed = f & 0x0400;
    if (s.hasElapsed)
        s.elapsed = c.u16();
    if (f & 0x0800) // remaining time
        c.skip(2);
    if (f & 0x1000) // force on belt, power output
        c.skip(4);
    // The has members only repeat what the flags announce. On a short value one may be true beside
    // a zero, so valid has to be looked at first.
    s.valid = c.ok();
    return s;
}

fitnessdata::bikesample fitnessdata::decodeIndoorBikeData(const QByteArray &value)
{
    bikesample s;
    cursor c(value);
    s.flags = c.u16();
    const quint16 f = s.flags;
    s.hasSpeed = !(f & 0x0001);
    if (s.hasSpeed)
        s.speed = c.u16() / 100.0;
    if (f & 0x0002) // average speed
        c.skip(2);
    s.hasCadence = f & 0x0004;
    if (s.hasCadence) {
        s.cadenceRaw = c.u16();
        s.cadence = s.cadenceRaw / 2.0;
    }
    if (f & 0x0008) // average cadence
        c.skip(2);
    if (f & 0x0010) // total distance
        c.skip(3);
    s.hasResistance = f & 0x0020;
    if (s.hasResistance)
        s.resistance = c.s16();
    s.hasPower = f & 0x0040;
    if (s.hasPower)
        s.power = c.s16();
    if (f & 0x0080) // average power
        c.skip(2);
    if (f & 0x0100) // total energy, per hour, per minute
        c.skip(5);
    s.hasHeart = f & 0x0200;
    if (s.hasHeart)
        s.heart = c.u8();
    if (f & 0x0400) // metabolic equivalent
        c.skip(1);
    s.hasElapsed = f & 0x0800;
    if (s.hasElapsed)
        s.elapsed = c.u16();
    if (f & 0x1000) // remaining time
        c.skip(2);
    s.valid = c.ok();
    return s;
}

fitnessdata::cscsample fitnessdata::decodeCscMeasurement(const QByteArray &value)
{
    cscsample s;
    cursor c(value);
    s.flags = c.u8();
    // Bit 0 puts six bytes of wheel data ahead of the crank data. A value from cscMeasurement()
    // has only bit 1 and goes straight to the crank fields.
    s.hasWheel = s.flags & 0x01;
    if (s.hasWheel) {
        s.wheelRevolutions = c.u32();
        s.lastWheelEventTime = c.u16();
    }
    s.hasCrank = s.flags & 0x02;
    if (s.hasCrank) {
        s.crankRevolutions = c.u16();
        s.lastCrankEventTime = c.u16();
    }
    s.valid = c.ok();
    return s;
}

fitnessdata::heartsample fitnessdata::decodeHeartRateMeasurement(const QByteArray &value)
{
    heartsample s;
    cursor c(value);
    s.flags = c.u8();
    s.heart = (s.flags & 0x01) ? c.u16() : c.u8();
    // Energy expended and RR intervals may follow; the heart rate is all we need.
    s.valid = c.ok();
    return s;
}
