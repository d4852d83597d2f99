#include "fitnessdata.h"

#include "ftmsdata.h"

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
    explicit cursor(const QByteArray &v) : data(v) {}
    bool ok() const { return good; }
    bool skip(int n)
    {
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
        return quint16(quint8(data.at(at - 2)) | (quint8(data.at(at - 1)) << 8));
    }
    quint32 u32()
    {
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

// What PaceRelay tells of a belt: its speed, its inclination both as a grade and as a ramp angle,
// and the heart rate.
ftmsdata::values treadmillValues(double speedKmh, double inclinationPercent, quint8 heart)
{
    ftmsdata::values v;
    v.set(ftmsdata::InstantaneousSpeed, speedKmh)
        .set(ftmsdata::Inclination, inclinationPercent)
        .set(ftmsdata::RampAngleSetting, std::atan(inclinationPercent / 100.0) * degreesPerRadian)
        .set(ftmsdata::HeartRate, heart);
    return v;
}

ftmsdata::values bikeValues(double speedKmh, quint8 cadenceRpm, qint8 resistance, quint16 watts, quint8 heart)
{
    ftmsdata::values v;
    v.set(ftmsdata::InstantaneousSpeed, speedKmh)
        .set(ftmsdata::InstantaneousCadence, cadenceRpm)
        .set(ftmsdata::ResistanceLevel, resistance)
        .set(ftmsdata::InstantaneousPower, watts)
        .set(ftmsdata::HeartRate, heart);
    return v;
}

double elapsedField(double seconds)
{
    // Whole seconds; the field holds 18 hours, and a longer session shows its last value.
    if (!std::isfinite(seconds) || seconds <= 0)
        return 0;
    return seconds >= 65535.0 ? 65535.0 : std::trunc(seconds);
}
} // namespace

QByteArray fitnessdata::treadmillData(double speedKmh, double inclinationPercent, quint8 heart)
{
    return ftmsdata::encode(ftmsdata::TreadmillData, treadmillValues(speedKmh, inclinationPercent, heart));
}

QByteArray fitnessdata::indoorBikeData(double speedKmh, quint8 cadenceRpm, qint8 resistance, quint16 watts,
                                       quint8 heart)
{
    return ftmsdata::encode(ftmsdata::IndoorBikeData, bikeValues(speedKmh, cadenceRpm, resistance, watts, heart));
}

QByteArray fitnessdata::treadmillDataWithTime(double speedKmh, double inclinationPercent, quint8 heart,
                                              double elapsedSeconds)
{
    ftmsdata::values v = treadmillValues(speedKmh, inclinationPercent, heart);
    v.set(ftmsdata::ElapsedTime, elapsedField(elapsedSeconds));
    return ftmsdata::encode(ftmsdata::TreadmillData, v);
}

QByteArray fitnessdata::indoorBikeDataWithTime(double speedKmh, quint8 cadenceRpm, qint8 resistance, quint16 watts,
                                               quint8 heart, double elapsedSeconds)
{
    ftmsdata::values v = bikeValues(speedKmh, cadenceRpm, resistance, watts, heart);
    v.set(ftmsdata::ElapsedTime, elapsedField(elapsedSeconds));
    return ftmsdata::encode(ftmsdata::IndoorBikeData, v);
}

QByteArray fitnessdata::cscMeasurement(double crankRevolutions, quint16 lastCrankEventTime)
{
    QByteArray out;
    out.append(char(0x02));
    // Truncated towards zero, then the low 16 bits: the count wraps as the standard expects.
    const double whole = std::isfinite(crankRevolutions) ? std::trunc(crankRevolutions) : 0.0;
    putU16(out, ftmsdata::low16(whole));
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
