#pragma once

#include <QByteArray>
#include <QtGlobal>

// The values PaceRelay notifies once a second: which fields of Treadmill Data and Indoor Bike Data
// it fills from the machine (the bytes are the codec's, ftmsdata), and the Cycling Speed and
// Cadence and Heart Rate measurements, little-endian as the SIG formats require, with their
// decoders (used by the simulated training application). The decoders follow the flags of the
// standard, so they read any valid value, not only ours, and refuse a value shorter than its flags.
class fitnessdata
{
public:
    /* Treadmill Data, 9 bytes:
     *   0  u16  flags 0x0108 (inclination and ramp angle, heart rate; speed present)
     *   2  u16  instantaneous speed, 0.01 km/h
     *   4  s16  inclination, 0.1 %
     *   6  s16  ramp angle setting, 0.1 degree
     *   8  u8   heart rate, bpm                                                             */
    static QByteArray treadmillData(double speedKmh, double inclinationPercent, quint8 heart);

    /* Indoor Bike Data, 11 bytes:
     *   0  u16  flags 0x0264 (cadence, resistance, power, heart rate; speed present)
     *   2  u16  instantaneous speed, 0.01 km/h
     *   4  u16  instantaneous cadence, 0.5 rpm
     *   6  s16  resistance level
     *   8  s16  instantaneous power, W
     *  10  u8   heart rate, bpm                                                             */
    static QByteArray indoorBikeData(double speedKmh, quint8 cadenceRpm, qint8 resistance, quint16 watts, quint8 heart);

    // The same with the elapsed time after the heart rate (flag bit 10 of Treadmill Data, bit 11 of
    // Indoor Bike Data, u16 seconds), as the complete profile claims it: 11 and 13 bytes.
    static QByteArray treadmillDataWithTime(double speedKmh, double inclinationPercent, quint8 heart,
                                            double elapsedSeconds);
    static QByteArray indoorBikeDataWithTime(double speedKmh, quint8 cadenceRpm, qint8 resistance, quint16 watts,
                                             quint8 heart, double elapsedSeconds);

    /* CSC Measurement, 5 bytes:
     *   0  u8   flags 0x02 (crank revolution data)
     *   1  u16  cumulative crank revolutions (truncated, wraps at 65536)
     *   3  u16  last crank event time, 1/1024 s                                             */
    static QByteArray cscMeasurement(double crankRevolutions, quint16 lastCrankEventTime);

    /* Heart Rate Measurement, 2 bytes: flags 0x00 (8-bit value), heart rate in bpm.         */
    static QByteArray heartRateMeasurement(quint8 heart);

    struct cscsample
    {
        bool valid = false;
        quint8 flags = 0;
        bool hasWheel = false;
        quint32 wheelRevolutions = 0;
        quint16 lastWheelEventTime = 0;
        bool hasCrank = false;
        quint16 crankRevolutions = 0;
        quint16 lastCrankEventTime = 0;
    };
    struct heartsample
    {
        bool valid = false;
        quint8 flags = 0;
        int heart = 0;
    };

    static cscsample decodeCscMeasurement(const QByteArray &value);
    static heartsample decodeHeartRateMeasurement(const QByteArray &value);
};
