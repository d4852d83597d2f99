#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// The measurements of the two cycling sensor services, as a client reads them and a sensor
// writes them: Cycling Power Measurement (0x2A63) and CSC Measurement (0x2A5B), little-endian
// after their flags. Revolution counts and event times are the sensors' own wrapping counters;
// rates come from two measurements in a row.
class cyclingdata
{
public:
    enum : quint16 {
        CyclingPowerService = 0x1818,
        CyclingPowerMeasurement = 0x2A63,
        CyclingPowerFeature = 0x2A65,
        CscService = 0x1816,
        CscMeasurement = 0x2A5B,
    };

    struct revolutions
    {
        quint32 count = 0;     // cumulative (16 bits for a crank, 32 for a wheel)
        quint16 eventTime = 0; // last event, 1/1024 s (a power sensor's wheel: 1/2048 s)
    };

    struct measurement
    {
        bool valid = false;       // the flags and every field they announce were there
        std::optional<int> power; // watts; a power measurement only
        std::optional<revolutions> wheel;
        std::optional<revolutions> crank;
    };

    // Flags (16 bits), instantaneous power (s16), then the optional fields in their order: pedal
    // power balance (u8), accumulated torque (u16), wheel (u32, u16 1/2048 s), crank (u16, u16),
    // extreme forces (2 x s16), extreme torques (2 x s16), extreme angles (3 bytes), top and
    // bottom dead spot angles (u16 each), accumulated energy (u16). Any bytes.
    static measurement decodePower(const QByteArray &bytes);
    static QByteArray encodePower(int watts, const std::optional<revolutions> &crank,
                                  const std::optional<revolutions> &wheel = std::nullopt);
    // Flags (8 bits), wheel (u32, u16 1/1024 s), crank (u16, u16 1/1024 s). Any bytes.
    static measurement decodeCsc(const QByteArray &bytes);
    static QByteArray encodeCsc(const std::optional<revolutions> &wheel, const std::optional<revolutions> &crank);

    // Revolutions per minute between two readings of a counter of countBits bits whose event
    // time ticks ticksPerSecond; nothing when no time passed (the same event again).
    static std::optional<double> rate(const revolutions &before, const revolutions &after, int countBits,
                                      int ticksPerSecond);
    // The road speed (km/h) a rider makes with this power on the flat: the power goes into the
    // rolling resistance (Crr 0.004, 85 kg with the bike) and the air (CdA 0.4 m2, 1.226 kg/m3),
    // solved for the speed.
    static double speedFromPower(double watts);
    // The wheel's circumference a speed is taken from, metres (700 x 25c).
    static constexpr double wheelCircumference = 2.096;
};
