#pragma once

#include <QByteArray>
#include <QLowEnergyServiceData>
#include <QtGlobal>

// The Running Speed and Cadence service as PaceRelay publishes it beside a treadmill's Fitness
// Machine service, for the watches and phones that read a foot pod: its GATT description, the RSC
// Measurement and the SC Control Point's answers, little-endian as the SIG formats require. The
// decoder follows the flags, so it reads any valid value, not only ours.
class runningspeed
{
public:
    enum uuid16 : quint16 {
        RunningSpeedAndCadenceService = 0x1814,
        RscMeasurement = 0x2A53,
        RscFeature = 0x2A54,
        SensorLocation = 0x2A5D,
        ScControlPoint = 0x2A55,
    };

    // RSC Feature 0x0002: total distance. No stride length (a belt does not measure one), no
    // walking or running status, no calibration, one location.
    static constexpr quint16 features = 0x0002;
    // Sensor Location 0, other: a belt is none of the places on a runner.
    static constexpr quint8 location = 0x00;

    // RSC Feature, RSC Measurement (notify), Sensor Location, SC Control Point (write, indicate).
    static QLowEnergyServiceData service();

    /* RSC Measurement, 8 bytes:
     *   0  u8   flags 0x02 (total distance present; no stride length; status bit clear)
     *   1  u16  instantaneous speed, 1/256 m/s (rounded; held at 65535)
     *   3  u8   instantaneous cadence, steps a minute; the field is not optional, so 0 where the
     *           machine counts no steps
     *   4  u32  total distance, 0.1 m (truncated; wraps at 2^32)                               */
    static QByteArray measurement(double speedKmh, int stepsPerMinute, double distanceMeters);

    struct sample
    {
        bool valid = false;
        quint8 flags = 0;
        quint16 speedRaw = 0;
        double speed = 0; // m/s
        int cadence = 0;  // steps a minute
        bool hasStride = false;
        double stride = 0; // m
        bool hasDistance = false;
        quint32 distanceRaw = 0;
        double distance = 0; // m
        bool running = false;
    };
    static sample decode(const QByteArray &value);

    // The SC Control Point of a running sensor. Answers are indicated: 10, the request's op code,
    // the result (controlpoint's result codes).
    enum opcode : quint8 {
        SetCumulativeValue = 0x01,
        StartSensorCalibration = 0x02,
        UpdateSensorLocation = 0x03,
        RequestSupportedSensorLocations = 0x04,
        ResponseCode = 0x10,
    };
    struct request
    {
        enum form {
            Empty,       // no op code: nothing to answer
            SetDistance, // Set Cumulative Value with its u32, in 0.1 m
            Refused,     // answered with the result below
        };
        form what = Empty;
        quint8 op = 0;
        quint32 cumulative = 0;
        quint8 result = 0;
    };
    // Set Cumulative Value is the procedure a sensor with total distance must have; calibration
    // and the locations are not supported, and a Set Cumulative Value without its four bytes is
    // an invalid parameter.
    static request decodeRequest(const QByteArray &write);
    static QByteArray response(quint8 op, quint8 result);
};
