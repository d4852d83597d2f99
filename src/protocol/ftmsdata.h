#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

// The data characteristics of the Fitness Machine Service, written and read from one table each:
// the standard's flag-to-field layout, row by row. A flag bit announces one field or a group of
// them; the fields follow the flags in the order of the table, little-endian. Bit 0 is "More
// Data", the other way round: the first field (group) is there when the bit is clear.
//
// A value is given and read in the field's own unit (km/h, percent, rpm, ...): the table's
// resolution turns it into the integer on the air (rounded to nearest, halves towards +infinity,
// then cut to the field's size: a value out of its range wraps) and back.
class ftmsdata
{
public:
    enum characteristic : quint16 {
        TreadmillData = 0x2ACD,
        CrossTrainerData = 0x2ACE,
        RowerData = 0x2AD1,
        IndoorBikeData = 0x2AD2,
    };

    // Every field of the four characteristics; each table holds the ones of its characteristic.
    // Units: speeds km/h, distance m, inclination %, ramp angle degrees, elevation m, the
    // treadmill's pace km/min and the rower's s per 500 m, energy kcal, heart rate bpm, times s,
    // force N, power W, cadence rpm, stroke and step rates per minute.
    enum field {
        InstantaneousSpeed,
        AverageSpeed,
        TotalDistance,
        Inclination,
        RampAngleSetting,
        PositiveElevationGain,
        NegativeElevationGain,
        InstantaneousPace,
        AveragePace,
        TotalEnergy,
        EnergyPerHour,
        EnergyPerMinute,
        HeartRate,
        MetabolicEquivalent,
        ElapsedTime,
        RemainingTime,
        ForceOnBelt,
        PowerOutput,
        InstantaneousCadence,
        AverageCadence,
        ResistanceLevel,
        InstantaneousPower,
        AveragePower,
        StrokeRate,
        StrokeCount,
        AverageStrokeRate,
        StepPerMinute,
        AverageStepRate,
        StrideCount,
        // The cross trainer's Movement Direction: a flag and no bytes; present means backward.
        MovementBackward,
        fieldCount
    };

    // One row of a table. The value on the air is raw x 10^decimalExponent x 2^binaryExponent,
    // as the standard writes each resolution (0.01 km/h is -2 and 0; 0.5 rpm is 0 and -1); no
    // field of these characteristics is coarser than its unit, so neither exponent is above 0.
    struct row
    {
        quint8 flagBit;
        field name;
        bool whenClear; // More Data: present when the bit is clear
        quint8 size;    // bytes; 0 for a field that is the flag alone
        bool isSigned;
        qint8 decimalExponent;
        qint8 binaryExponent;
    };
    struct table
    {
        characteristic id;
        quint8 flagBytes; // 2, and 3 for the cross trainer
        const row *rows;
        int rowCount;
    };
    static const table &layout(characteristic c);

    // Some fields of a characteristic, each with its value or absent.
    class values
    {
    public:
        bool has(field f) const { return present & bit(f); }
        // 0 when absent.
        double value(field f) const { return has(f) ? numbers[f] : 0.0; }
        std::optional<double> get(field f) const { return has(f) ? std::optional<double>(numbers[f]) : std::nullopt; }
        values &set(field f, double v)
        {
            numbers[f] = v;
            present |= bit(f);
            return *this;
        }
        void clear(field f) { present &= ~bit(f); }
        bool operator==(const values &o) const;
        bool operator!=(const values &o) const { return !(*this == o); }

    private:
        static quint64 bit(field f) { return quint64(1) << int(f); }
        std::array<double, fieldCount> numbers{};
        quint64 present = 0;
    };

    // The bytes for these values: the flags computed from what is present (a bit that announces a
    // group is set when any field of it is, and its absent fields go out as 0), then each present
    // field. Fields the characteristic does not have are left out.
    static QByteArray encode(characteristic c, const values &v);

    struct decoded
    {
        bool valid = false; // the flags and every field they announce were there
        quint32 flags = 0;
        int length = 0; // bytes read; what follows is not ours to read
        values fields;
    };
    // Any bytes: a value shorter than its flags say is not valid, and nothing is read past its end.
    // Bits the table does not know are skipped.
    static decoded decode(characteristic c, const QByteArray &bytes);

    // "instantaneous speed", "ramp angle setting", ...
    static QString name(field f);

    // Nearest integer, halves towards +infinity (2.5 -> 3, -2.5 -> -2); 0 for NaN or infinity.
    static qint64 roundHalfUp(double value);
    // The low 16 bits of the rounded value, as sent on the air.
    static quint16 low16(double value);
};
