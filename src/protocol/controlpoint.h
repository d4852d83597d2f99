#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Requests a training application writes to the Fitness Machine Control Point, as each of our two
// profiles reads them, and the three-byte answers the bike indicates. A request is never read
// beyond the bytes received.
//
//   op   name                                  parameters (little-endian)
//   00   Request Control                       none
//   01   Reset                                 none
//   02   Set Target Speed                      u16, 0.01 km/h
//   03   Set Target Inclination                s16, 0.1 %
//   04   Set Target Resistance Level           u8, 0.1
//   07   Start or Resume                       none
//   08   Stop or Pause                         u8, 1 stop / 2 pause
//   11   Set Indoor Bike Simulation Parameters s16 wind speed 0.001 m/s, s16 grade 0.01 %,
//                                              u8 rolling resistance 0.0001, u8 wind resistance 0.01
//   80   Response Code                         u8 request op code, u8 result
class controlpoint
{
public:
    enum opcode : quint8 {
        RequestControl = 0x00,
        Reset = 0x01,
        SetTargetSpeed = 0x02,
        SetTargetInclination = 0x03,
        SetTargetResistanceLevel = 0x04,
        StartOrResume = 0x07,
        StopOrPause = 0x08,
        SetIndoorBikeSimulationParameters = 0x11,
        ResponseCode = 0x80,
    };
    enum resultcode : quint8 {
        Success = 0x01,
        OpCodeNotSupported = 0x02,
        InvalidParameter = 0x03,
        OperationFailed = 0x04,
    };

    // Bytes a request needs, op code included; 1 for an op code without parameters or unknown.
    static int requestLength(quint8 op);
    static QString opcodeName(quint8 op);

    // A write as the table above reads it, before a profile decides what to do with it: the one
    // place where the op codes and their parameters are read. The parameters are in the units of
    // the air and only read when the write holds them all.
    struct request
    {
        enum form {
            Empty,    // no op code
            Unknown,  // an op code none of our profiles reads (its parameters are not known)
            TooShort, // fewer bytes than the op code's parameters need
            Complete,
        };
        form status = Empty;
        quint8 op = 0;
        quint16 speed = 0;            // 02: 0.01 km/h
        qint16 inclination = 0;       // 03: 0.1 %
        quint8 resistance = 0;        // 04: 0.1
        quint8 stopOrPause = 0;       // 08: 1 stop, 2 pause
        qint16 windSpeed = 0;         // 11: 0.001 m/s
        qint16 grade = 0;             // 11: 0.01 %
        quint8 rollingResistance = 0; // 11: 0.0001
        quint8 windResistance = 0;    // 11: 0.01 kg/m
        // The parameter bytes as received, those of the op code only.
        QByteArray parameters;

        double speedKmh() const { return speed / 100.0; }
        double inclinationPercent() const { return inclination / 10.0; }
        // The resistance level, in whole steps (integer division, as both profiles take it).
        int level() const { return resistance / 10; }
        double gradePercent() const { return grade / 100.0; }
    };
    static request decode(const QByteArray &write);

    // What the default treadmill profile makes of a decoded write. It never answers, and stops on
    // a Stop or Pause without its parameter.
    struct treadmillrequest
    {
        enum action { Empty, TooShort, Ignored, SetSpeed, SetInclination, Start, Stop };
        action what = Empty;
        quint8 op = 0;
        double speed = 0;       // km/h, for SetSpeed
        double inclination = 0; // percent as received (may be negative), for SetInclination
    };
    static treadmillrequest decodeTreadmill(const QByteArray &request);

    // What the default bike profile makes of a decoded write, and its answer. (The complete
    // profiles' reading is ftmscontrol's.)
    struct bikerequest
    {
        enum action { Empty, RequestControl, Reset, SetResistance, Start, Simulation, NotSupported, Invalid };
        action what = Empty;
        quint8 op = 0;
        quint8 result = 0; // 0 for an empty write: nothing to answer
        int level = 0;     // SetResistance: byte 1 / 10
        double grade = 0;  // Simulation: percent
    };
    static bikerequest decodeBike(const QByteArray &request);

    // The indication for a request: 80, op code, result.
    static QByteArray response(quint8 op, quint8 result);
    // The SC Control Point's answer (Cycling Speed and Cadence): 10, op code, result. A sensor of
    // crank data only, at one location, supports none of the procedures (Set Cumulative Value is
    // for wheel data, Update Sensor Location and its list need several locations, and it has no
    // calibration): every request is Op Code Not Supported (02), unless another result is given.
    static QByteArray scResponse(quint8 op, quint8 result = OpCodeNotSupported);
    struct responseinfo
    {
        bool valid = false;
        quint8 requestOp = 0;
        quint8 result = 0;
    };
    static responseinfo decodeResponse(const QByteArray &value);

    // Resistance for a simulated grade: gain x grade truncated towards zero, plus offset, plus 1,
    // taken as a signed byte (it wraps; the bike driver applies its own limits).
    static qint8 resistanceForGrade(double gradePercent, quint8 gain, quint8 offset);

    // Requests as a training application builds them.
    static QByteArray requestControl();
    static QByteArray reset();
    static QByteArray setTargetSpeed(double kmh);
    static QByteArray setTargetInclination(double percent);
    static QByteArray setTargetResistanceLevel(quint8 tenths);
    static QByteArray startOrResume();
    static QByteArray stopOrPause(quint8 parameter);
    static QByteArray indoorBikeSimulation(double gradePercent, double windSpeedMs = 0, quint8 rollingResistance = 0x28,
                                           quint8 windResistance = 0x33);
};
