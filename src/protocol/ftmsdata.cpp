#include "ftmsdata.h"

#include <cmath>
#include <iterator>

namespace {
using f = ftmsdata;

// The layouts of the data characteristics as the Fitness Machine Service 1.0 defines
// them: flag bit, field, More Data (present when clear), bytes, signed, decimal and binary
// exponents of the resolution.

// clang-format off
const ftmsdata::row treadmill[] = {
    {0,  f::InstantaneousSpeed,    true,  2, false, -2,  0},
    {1,  f::AverageSpeed,          false, 2, false, -2,  0},
    {2,  f::TotalDistance,         false, 3, false,  0,  0},
    {3,  f::Inclination,           false, 2, true,  -1,  0},
    {3,  f::RampAngleSetting,      false, 2, true,  -1,  0},
    {4,  f::PositiveElevationGain, false, 2, false, -1,  0},
    {4,  f::NegativeElevationGain, false, 2, false, -1,  0},
    {5,  f::InstantaneousPace,     false, 1, false, -1,  0},
    {6,  f::AveragePace,           false, 1, false, -1,  0},
    {7,  f::TotalEnergy,           false, 2, false,  0,  0},
    {7,  f::EnergyPerHour,         false, 2, false,  0,  0},
    {7,  f::EnergyPerMinute,       false, 1, false,  0,  0},
    {8,  f::HeartRate,             false, 1, false,  0,  0},
    {9,  f::MetabolicEquivalent,   false, 1, false, -1,  0},
    {10, f::ElapsedTime,           false, 2, false,  0,  0},
    {11, f::RemainingTime,         false, 2, false,  0,  0},
    {12, f::ForceOnBelt,           false, 2, true,   0,  0},
    {12, f::PowerOutput,           false, 2, true,   0,  0},
};

const ftmsdata::row crossTrainer[] = {
    {0,  f::InstantaneousSpeed,    true,  2, false, -2,  0},
    {1,  f::AverageSpeed,          false, 2, false, -2,  0},
    {2,  f::TotalDistance,         false, 3, false,  0,  0},
    {3,  f::StepPerMinute,         false, 2, false,  0,  0},
    {3,  f::AverageStepRate,       false, 2, false,  0,  0},
    {4,  f::StrideCount,           false, 2, false, -1,  0},
    {5,  f::PositiveElevationGain, false, 2, false,  0,  0},
    {5,  f::NegativeElevationGain, false, 2, false,  0,  0},
    {6,  f::Inclination,           false, 2, true,  -1,  0},
    {6,  f::RampAngleSetting,      false, 2, true,  -1,  0},
    {7,  f::ResistanceLevel,       false, 2, true,  -1,  0},
    {8,  f::InstantaneousPower,    false, 2, true,   0,  0},
    {9,  f::AveragePower,          false, 2, true,   0,  0},
    {10, f::TotalEnergy,           false, 2, false,  0,  0},
    {10, f::EnergyPerHour,         false, 2, false,  0,  0},
    {10, f::EnergyPerMinute,       false, 1, false,  0,  0},
    {11, f::HeartRate,             false, 1, false,  0,  0},
    {12, f::MetabolicEquivalent,   false, 1, false, -1,  0},
    {13, f::ElapsedTime,           false, 2, false,  0,  0},
    {14, f::RemainingTime,         false, 2, false,  0,  0},
    {15, f::MovementBackward,      false, 0, false,  0,  0},
};

const ftmsdata::row rower[] = {
    {0,  f::StrokeRate,            true,  1, false,  0, -1},
    {0,  f::StrokeCount,           true,  2, false,  0,  0},
    {1,  f::AverageStrokeRate,     false, 1, false,  0, -1},
    {2,  f::TotalDistance,         false, 3, false,  0,  0},
    {3,  f::InstantaneousPace,     false, 2, false,  0,  0},
    {4,  f::AveragePace,           false, 2, false,  0,  0},
    {5,  f::InstantaneousPower,    false, 2, true,   0,  0},
    {6,  f::AveragePower,          false, 2, true,   0,  0},
    {7,  f::ResistanceLevel,       false, 2, true,   0,  0},
    {8,  f::TotalEnergy,           false, 2, false,  0,  0},
    {8,  f::EnergyPerHour,         false, 2, false,  0,  0},
    {8,  f::EnergyPerMinute,       false, 1, false,  0,  0},
    {9,  f::HeartRate,             false, 1, false,  0,  0},
    {10, f::MetabolicEquivalent,   false, 1, false, -1,  0},
    {11, f::ElapsedTime,           false, 2, false,  0,  0},
    {12, f::RemainingTime,         false, 2, false,  0,  0},
};

const ftmsdata::row indoorBike[] = {
    {0,  f::InstantaneousSpeed,    true,  2, false, -2,  0},
    {1,  f::AverageSpeed,          false, 2, false, -2,  0},
    {2,  f::InstantaneousCadence,  false, 2, false,  0, -1},
    {3,  f::AverageCadence,        false, 2, false,  0, -1},
    {4,  f::TotalDistance,         false, 3, false,  0,  0},
    {5,  f::ResistanceLevel,       false, 2, true,   0,  0},
    {6,  f::InstantaneousPower,    false, 2, true,   0,  0},
    {7,  f::AveragePower,          false, 2, true,   0,  0},
    {8,  f::TotalEnergy,           false, 2, false,  0,  0},
    {8,  f::EnergyPerHour,         false, 2, false,  0,  0},
    {8,  f::EnergyPerMinute,       false, 1, false,  0,  0},
    {9,  f::HeartRate,             false, 1, false,  0,  0},
    {10, f::MetabolicEquivalent,   false, 1, false, -1,  0},
    {11, f::ElapsedTime,           false, 2, false,  0,  0},
    {12, f::RemainingTime,         false, 2, false,  0,  0},
};
// clang-format on

const ftmsdata::table tables[] = {
    {ftmsdata::TreadmillData, 2, treadmill, int(std::size(treadmill))},
    {ftmsdata::CrossTrainerData, 3, crossTrainer, int(std::size(crossTrainer))},
    {ftmsdata::RowerData, 2, rower, int(std::size(rower))},
    {ftmsdata::IndoorBikeData, 2, indoorBike, int(std::size(indoorBike))},
};

bool announced(const ftmsdata::row &r, quint32 flags)
{
    const bool set = flags & (quint32(1) << r.flagBit);
    return r.whenClear ? !set : set;
}

// How many steps of the field make one unit: 100 for 0.01, 2 for 0.5. Every resolution of these
// characteristics is a unit or finer.
double steps(const ftmsdata::row &r)
{
    double n = 1;
    for (int e = r.decimalExponent; e < 0; ++e)
        n *= 10.0;
    for (int e = r.binaryExponent; e < 0; ++e)
        n *= 2.0;
    return n;
}

// One multiplication on the way out and one division on the way in (speed x 100.0, raw / 100.0):
// any other order of operations could round a value to another bit.
double toAir(const ftmsdata::row &r, double value)
{
    const double n = steps(r);
    return n == 1 ? value : value * n;
}

double fromAir(const ftmsdata::row &r, qint64 raw)
{
    const double n = steps(r);
    return n == 1 ? double(raw) : raw / n;
}
} // namespace

const ftmsdata::table &ftmsdata::layout(characteristic c)
{
    for (const table &t : tables)
        if (t.id == c)
            return t;
    return tables[0];
}

bool ftmsdata::values::operator==(const values &o) const
{
    if (present != o.present)
        return false;
    for (int i = 0; i < fieldCount; ++i)
        if (has(field(i)) && numbers[i] != o.numbers[i])
            return false;
    return true;
}

qint64 ftmsdata::roundHalfUp(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double r = std::floor(value + 0.5);
    // Far outside any field anyway; keeps the conversion defined.
    if (r >= 9.0e18)
        return Q_INT64_C(9000000000000000000);
    if (r <= -9.0e18)
        return -Q_INT64_C(9000000000000000000);
    return qint64(r);
}

quint16 ftmsdata::low16(double value)
{
    return quint16(quint64(roundHalfUp(value)) & 0xFFFF);
}

QByteArray ftmsdata::encode(characteristic c, const values &v)
{
    const table &t = layout(c);
    quint32 flags = 0;
    // More Data stays set unless its field is given.
    for (int i = 0; i < t.rowCount; ++i)
        if (t.rows[i].whenClear)
            flags |= quint32(1) << t.rows[i].flagBit;
    for (int i = 0; i < t.rowCount; ++i) {
        const row &r = t.rows[i];
        if (!v.has(r.name))
            continue;
        if (r.whenClear)
            flags &= ~(quint32(1) << r.flagBit);
        else
            flags |= quint32(1) << r.flagBit;
    }
    QByteArray out;
    for (int b = 0; b < t.flagBytes; ++b)
        out.append(char((flags >> (8 * b)) & 0xFF));
    for (int i = 0; i < t.rowCount; ++i) {
        const row &r = t.rows[i];
        if (r.size == 0 || !announced(r, flags))
            continue;
        const quint64 raw = quint64(roundHalfUp(toAir(r, v.value(r.name))));
        for (int b = 0; b < r.size; ++b)
            out.append(char((raw >> (8 * b)) & 0xFF));
    }
    return out;
}

ftmsdata::decoded ftmsdata::decode(characteristic c, const QByteArray &bytes)
{
    const table &t = layout(c);
    decoded d;
    if (bytes.size() < t.flagBytes)
        return d;
    int at = 0;
    for (; at < t.flagBytes; ++at)
        d.flags |= quint32(quint8(bytes.at(at))) << (8 * at);
    for (int i = 0; i < t.rowCount; ++i) {
        const row &r = t.rows[i];
        if (!announced(r, d.flags))
            continue;
        if (r.size > bytes.size() - at) {
            d.length = at;
            return d;
        }
        quint64 raw = 0;
        for (int b = 0; b < r.size; ++b)
            raw |= quint64(quint8(bytes.at(at + b))) << (8 * b);
        at += r.size;
        qint64 number = qint64(raw);
        if (r.isSigned && r.size > 0 && (raw >> (8 * r.size - 1)) & 1)
            number = qint64(raw) - (qint64(1) << (8 * r.size));
        d.fields.set(r.name, r.size == 0 ? 1.0 : fromAir(r, number));
    }
    d.length = at;
    d.valid = true;
    return d;
}

QString ftmsdata::name(field which)
{
    switch (which) {
    case InstantaneousSpeed:
        return QStringLiteral("instantaneous speed");
    case AverageSpeed:
        return QStringLiteral("average speed");
    case TotalDistance:
        return QStringLiteral("total distance");
    case Inclination:
        return QStringLiteral("inclination");
    case RampAngleSetting:
        return QStringLiteral("ramp angle setting");
    case PositiveElevationGain:
        return QStringLiteral("positive elevation gain");
    case NegativeElevationGain:
        return QStringLiteral("negative elevation gain");
    case InstantaneousPace:
        return QStringLiteral("instantaneous pace");
    case AveragePace:
        return QStringLiteral("average pace");
    case TotalEnergy:
        return QStringLiteral("total energy");
    case EnergyPerHour:
        return QStringLiteral("energy per hour");
    case EnergyPerMinute:
        return QStringLiteral("energy per minute");
    case HeartRate:
        return QStringLiteral("heart rate");
    case MetabolicEquivalent:
        return QStringLiteral("metabolic equivalent");
    case ElapsedTime:
        return QStringLiteral("elapsed time");
    case RemainingTime:
        return QStringLiteral("remaining time");
    case ForceOnBelt:
        return QStringLiteral("force on belt");
    case PowerOutput:
        return QStringLiteral("power output");
    case InstantaneousCadence:
        return QStringLiteral("instantaneous cadence");
    case AverageCadence:
        return QStringLiteral("average cadence");
    case ResistanceLevel:
        return QStringLiteral("resistance level");
    case InstantaneousPower:
        return QStringLiteral("instantaneous power");
    case AveragePower:
        return QStringLiteral("average power");
    case StrokeRate:
        return QStringLiteral("stroke rate");
    case StrokeCount:
        return QStringLiteral("stroke count");
    case AverageStrokeRate:
        return QStringLiteral("average stroke rate");
    case StepPerMinute:
        return QStringLiteral("step per minute");
    case AverageStepRate:
        return QStringLiteral("average step rate");
    case StrideCount:
        return QStringLiteral("stride count");
    case MovementBackward:
        return QStringLiteral("movement backward");
    case fieldCount:
        break;
    }
    return QString();
}
