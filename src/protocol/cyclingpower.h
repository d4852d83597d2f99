#pragma once

#include <QByteArray>
#include <QLowEnergyServiceData>
#include <QtGlobal>

// The Cycling Power service as PaceRelay publishes it beside a bike's own services, for the
// watches and bike computers that read a power meter: its GATT description, the Cycling Power
// Measurement and the Cycling Power Control Point's answers, little-endian as the SIG formats
// require. The decoder follows every flag, so it reads any valid value, not only ours.
class cyclingpower
{
public:
    enum uuid16 : quint16 {
        CyclingPowerService = 0x1818,
        CyclingPowerMeasurement = 0x2A63,
        CyclingPowerFeature = 0x2A65,
        SensorLocation = 0x2A5D,
        CyclingPowerControlPoint = 0x2A66,
    };

    // Cycling Power Feature 0x00000008: crank revolution data. No wheel data (the bikes have no
    // wheel to count), no balance, torque, extremes, energy, offset compensation, masking or
    // adjustments; one location; force-based context.
    static constexpr quint32 features = 0x00000008;
    // Sensor Location 13, rear hub: where the Cycling Speed and Cadence service says it is too.
    static constexpr quint8 location = 0x0D;

    // Cycling Power Measurement (notify), Cycling Power Feature, Sensor Location, Cycling Power
    // Control Point (write, indicate).
    static QLowEnergyServiceData service();

    /* Cycling Power Measurement, 8 bytes:
     *   0  u16  flags 0x0020 (crank revolution data present)
     *   2  s16  instantaneous power, W (held to the field's range)
     *   4  u16  cumulative crank revolutions (truncated, wraps at 65536)
     *   6  u16  last crank event time, 1/1024 s (wraps every 64 s)                             */
    static QByteArray measurement(int watts, double crankRevolutions, quint16 lastCrankEventTime);

    struct sample
    {
        bool valid = false;
        quint16 flags = 0;
        int power = 0; // W
        bool hasBalance = false;
        quint8 balance = 0; // 1/2 %
        bool hasTorque = false;
        quint16 torque = 0; // 1/32 N m
        bool hasWheel = false;
        quint32 wheelRevolutions = 0;
        quint16 lastWheelEventTime = 0; // 1/2048 s
        bool hasCrank = false;
        quint16 crankRevolutions = 0;
        quint16 lastCrankEventTime = 0; // 1/1024 s
        bool hasEnergy = false;
        quint16 energy = 0; // kJ
    };
    static sample decode(const QByteArray &value);

    // Op codes of the Cycling Power Control Point; its answers are 20, the request's op code, the
    // result (controlpoint's result codes).
    enum opcode : quint8 {
        SetCumulativeValue = 0x01,
        UpdateSensorLocation = 0x02,
        RequestSupportedSensorLocations = 0x03,
        SetCrankLength = 0x04,
        RequestCrankLength = 0x05,
        SetChainLength = 0x06,
        RequestChainLength = 0x07,
        SetChainWeight = 0x08,
        RequestChainWeight = 0x09,
        SetSpanLength = 0x0A,
        RequestSpanLength = 0x0B,
        StartOffsetCompensation = 0x0C,
        MaskMeasurementContent = 0x0D,
        RequestSamplingRate = 0x0E,
        RequestFactoryCalibrationDate = 0x0F,
        StartEnhancedOffsetCompensation = 0x10,
        ResponseCode = 0x20,
    };
    // The answer to a write: a sensor of crank data at one place, with nothing to set, calibrate
    // or mask, supports none of the procedures (Set Cumulative Value is for wheel data), so every
    // request is Op Code Not Supported. Empty for an empty write, which carries no op code.
    static QByteArray answer(const QByteArray &write);
    static QByteArray response(quint8 op, quint8 result);
};
