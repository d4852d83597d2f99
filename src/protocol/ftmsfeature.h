#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What a Fitness Machine Service says about itself, as a client reads it: the Fitness Machine
// Feature (two 32-bit little-endian fields), the Supported ... Range characteristics, the Fitness
// Machine Type of its advertised service data, the Fitness Machine Status it notifies and the
// result codes its control point answers with. Also the client's one request the common
// control-point table has no use for, Set Target Power.
class ftmsfeature
{
public:
    // Bits of the Target Setting Features field.
    enum target : quint32 {
        SpeedTarget = 1u << 0,
        InclinationTarget = 1u << 1,
        ResistanceTarget = 1u << 2,
        PowerTarget = 1u << 3,
        IndoorBikeSimulation = 1u << 13,
    };
    // Bits of the Fitness Machine Features field this program reads.
    enum machine : quint32 {
        CadenceSupported = 1u << 1,
        TotalDistanceSupported = 1u << 2,
        InclinationSupported = 1u << 3,
        ResistanceLevelSupported = 1u << 7,
        ExpendedEnergySupported = 1u << 9,
        HeartRateSupported = 1u << 10,
        ElapsedTimeSupported = 1u << 12,
        PowerMeasurementSupported = 1u << 14,
    };

    struct features
    {
        bool valid = false; // both fields were there
        quint32 machine = 0;
        quint32 targets = 0;
        bool hasTarget(target t) const { return (targets & t) != 0; }
    };
    static features decode(const QByteArray &value);
    static QByteArray encode(quint32 machine, quint32 targets);

    // A Supported ... Range: minimum, maximum and increment, 16 bits each, in the units of the
    // air (signed for inclination and power).
    struct range
    {
        bool valid = false;
        int minimum = 0;
        int maximum = 0;
        int increment = 0;
    };
    static range decodeRange(const QByteArray &value, bool isSigned);

    // The machine types of the Fitness Machine Type field of the FTMS service data.
    enum machinetype : quint16 {
        TreadmillType = 1u << 0,
        CrossTrainerType = 1u << 1,
        RowerType = 1u << 4,
        IndoorBikeType = 1u << 5,
    };
    // The type field of service data (flags, type); 0 when the machine says it is unavailable
    // or the bytes are short.
    static quint16 machineTypeOf(const QByteArray &serviceData);

    // Fitness Machine Status op codes a client acts on.
    enum status : quint8 {
        StatusReset = 0x01,
        StoppedOrPausedByUser = 0x02,
        StoppedBySafetyKey = 0x03,
        StartedOrResumedByUser = 0x04,
        TargetSpeedChanged = 0x05,
        TargetInclineChanged = 0x06,
        TargetResistanceChanged = 0x07,
        TargetPowerChanged = 0x08,
        ControlPermissionLost = 0xFF,
    };
    // "started or resumed by the user", ...; the op code in hexadecimal for one not known.
    static QString statusName(quint8 op);

    // Result codes of the control point.
    enum result : quint8 {
        Success = 0x01,
        OpCodeNotSupported = 0x02,
        InvalidParameter = 0x03,
        OperationFailed = 0x04,
        ControlNotPermitted = 0x05,
    };
    // "success", "op code not supported", ...; "reserved" and the code for another.
    static QString resultName(quint8 code);

    enum : quint8 { SetTargetPowerOp = 0x05 };
    // 05, s16 watts.
    static QByteArray setTargetPower(int watts);
    // The watts of a complete Set Target Power write; false for any other.
    static bool decodeTargetPower(const QByteArray &write, int &watts);
};
