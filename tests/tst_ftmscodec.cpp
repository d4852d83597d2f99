// Golden frames: the exact bytes PaceRelay sends as Treadmill Data and Indoor Bike Data, in both
// profiles, and what a decoder reads back from them; and, on the simulated air, a run of
// control-point writes with the answers, the statuses and the requests each one leaves on the
// machine. The bytes are those PaceRelay has always sent, taken from its encoders as they were
// when this table was written: they must never change.
#include "bike.h"
#include "bridgeoptions.h"
#include "controlpoint.h"
#include "fitnessdata.h"
#include "ftmsdata.h"
#include "hexbytes.h"
#include "leperipheral.h"
#include "quietapp.h"
#include "requestlimits.h"
#include "simperipheral.h"
#include "simradio.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualrig.h"
#include "virtualtreadmill.h"
#include "workplace.h"

#include <QSettings>
#include <QTest>

#include <limits>

namespace {
const double nan = std::numeric_limits<double>::quiet_NaN();

QString number(double v)
{
    return QString::number(v, 'g', 10);
}

// What the codec reads from a frame, field by field in the order of the frame.
QString decoded(ftmsdata::characteristic c, const QByteArray &frame)
{
    const ftmsdata::decoded d = ftmsdata::decode(c, frame);
    if (!d.valid)
        return QStringLiteral("invalid");
    QStringList fields;
    const ftmsdata::table &t = ftmsdata::layout(c);
    for (int i = 0; i < t.rowCount; ++i)
        if (d.fields.has(t.rows[i].name))
            fields << ftmsdata::name(t.rows[i].name) + QStringLiteral(" ") + number(d.fields.value(t.rows[i].name));
    return fields.join(QStringLiteral(", "));
}

QString decoded(bool isBike, const QByteArray &frame)
{
    return decoded(isBike ? ftmsdata::IndoorBikeData : ftmsdata::TreadmillData, frame);
}

// The requests a write left on the machine, "-" for none.
QString pending(bluetoothdevice *machine)
{
    QStringList p;
    if (auto *t = qobject_cast<treadmill *>(machine)) {
        if (t->requestedSpeed)
            p << QStringLiteral("speed ") + number(*t->requestedSpeed);
        if (t->requestedInclination)
            p << QStringLiteral("incline ") + number(*t->requestedInclination);
    }
    if (auto *b = qobject_cast<bike *>(machine)) {
        if (b->requestedResistance)
            p << QStringLiteral("resistance ") + number(*b->requestedResistance);
    }
    if (machine->startRequested)
        p << QStringLiteral("start");
    if (machine->stopRequested)
        p << QStringLiteral("stop");
    return p.isEmpty() ? QStringLiteral("-") : p.join(QStringLiteral(", "));
}

void clearRequests(bluetoothdevice *machine)
{
    if (auto *t = qobject_cast<treadmill *>(machine)) {
        t->requestedSpeed.reset();
        t->requestedInclination.reset();
    }
    if (auto *b = qobject_cast<bike *>(machine))
        b->requestedResistance.reset();
    machine->startRequested = false;
    machine->stopRequested = false;
}

enum kind { Treadmill, CompleteTreadmill, Bike, CompleteBike };

// The machine's values behind one frame.
struct sample
{
    double speed;
    double inclination; // treadmill
    int cadence;        // bike, rpm
    int resistance;     // bike
    int watts;          // bike
    int heart;
    double elapsed; // complete profiles
};

QByteArray frame(kind k, const sample &s)
{
    switch (k) {
    case Treadmill:
        return fitnessdata::treadmillData(s.speed, s.inclination, quint8(s.heart));
    case CompleteTreadmill:
        return fitnessdata::treadmillDataWithTime(s.speed, s.inclination, quint8(s.heart), s.elapsed);
    case Bike:
        return fitnessdata::indoorBikeData(s.speed, quint8(s.cadence), qint8(s.resistance), quint16(s.watts),
                                           quint8(s.heart));
    case CompleteBike:
        return fitnessdata::indoorBikeDataWithTime(s.speed, quint8(s.cadence), qint8(s.resistance), quint16(s.watts),
                                                   quint8(s.heart), s.elapsed);
    }
    return QByteArray();
}

struct goldenframe
{
    const char *name;
    kind profile;
    sample values;
    const char *bytes;
    const char *reads;
    bool onAir; // also checked as PaceRelay sends it
};

// clang-format off
const goldenframe frames[] = {
    {"treadmill standing", Treadmill, {0, 0, 0, 0, 0, 0, 0},
     "08 01 00 00 00 00 00 00 00",
     "instantaneous speed 0, inclination 0, ramp angle setting 0, heart rate 0", false},
    {"treadmill 12.345 km/h rounds up", Treadmill, {12.345, 0, 0, 0, 0, 0, 0},
     "08 01 d3 04 00 00 00 00 00",
     "instantaneous speed 12.35, inclination 0, ramp angle setting 0, heart rate 0", true},
    {"treadmill 0.005 km/h rounds to 1", Treadmill, {0.005, 0, 0, 0, 0, 0, 0},
     "08 01 01 00 00 00 00 00 00",
     "instantaneous speed 0.01, inclination 0, ramp angle setting 0, heart rate 0", false},
    {"treadmill 0.0049 km/h rounds to 0", Treadmill, {0.0049, 0, 0, 0, 0, 0, 0},
     "08 01 00 00 00 00 00 00 00",
     "instantaneous speed 0, inclination 0, ramp angle setting 0, heart rate 0", false},
    {"treadmill 9 km/h, -1 %, heart 120", Treadmill, {9, -1, 0, 0, 0, 120, 0},
     "08 01 84 03 f6 ff fa ff 78",
     "instantaneous speed 9, inclination -1, ramp angle setting -0.6, heart rate 120", true},
    {"treadmill -0.25 % rounds towards +infinity", Treadmill, {4, -0.25, 0, 0, 0, 0, 0},
     "08 01 90 01 fe ff ff ff 00",
     "instantaneous speed 4, inclination -0.2, ramp angle setting -0.1, heart rate 0", true},
    {"treadmill 10 % is 5.7 degrees", Treadmill, {5, 10, 0, 0, 0, 80, 0},
     "08 01 f4 01 64 00 39 00 50",
     "instantaneous speed 5, inclination 10, ramp angle setting 5.7, heart rate 80", false},
    {"treadmill -15 %", Treadmill, {1, -15, 0, 0, 0, 60, 0},
     "08 01 64 00 6a ff ab ff 3c",
     "instantaneous speed 1, inclination -15, ramp angle setting -8.5, heart rate 60", false},
    {"treadmill at the top, heart 255", Treadmill, {22, 15, 0, 0, 0, 255, 0},
     "08 01 98 08 96 00 55 00 ff",
     "instantaneous speed 22, inclination 15, ramp angle setting 8.5, heart rate 255", false},
    {"treadmill speed wraps at 16 bits", Treadmill, {700, 0, 0, 0, 0, 255, 0},
     "08 01 70 11 00 00 00 00 ff",
     "instantaneous speed 44.64, inclination 0, ramp angle setting 0, heart rate 255", false},
    {"treadmill not a number goes out as 0", Treadmill, {nan, nan, 0, 0, 0, 0, 0},
     "08 01 00 00 00 00 00 00 00",
     "instantaneous speed 0, inclination 0, ramp angle setting 0, heart rate 0", false},
    {"complete treadmill standing", CompleteTreadmill, {0, 0, 0, 0, 0, 0, 0},
     "08 05 00 00 00 00 00 00 00 00 00",
     "instantaneous speed 0, inclination 0, ramp angle setting 0, heart rate 0, elapsed time 0", false},
    {"complete treadmill, whole seconds", CompleteTreadmill, {10, 2.5, 0, 0, 0, 140, 125.7},
     "08 05 e8 03 19 00 0e 00 8c 7d 00",
     "instantaneous speed 10, inclination 2.5, ramp angle setting 1.4, heart rate 140, elapsed time 125", true},
    {"complete treadmill downhill for an hour", CompleteTreadmill, {6.5, -3.5, 0, 0, 0, 99, 3600},
     "08 05 8a 02 dd ff ec ff 63 10 0e",
     "instantaneous speed 6.5, inclination -3.5, ramp angle setting -2, heart rate 99, elapsed time 3600", true},
    {"complete treadmill time at its last value", CompleteTreadmill, {3, 0, 0, 0, 0, 0, 65535.9},
     "08 05 2c 01 00 00 00 00 00 ff ff",
     "instantaneous speed 3, inclination 0, ramp angle setting 0, heart rate 0, elapsed time 65535", false},
    {"complete treadmill time held past 18 hours", CompleteTreadmill, {3, 0, 0, 0, 0, 0, 100000},
     "08 05 2c 01 00 00 00 00 00 ff ff",
     "instantaneous speed 3, inclination 0, ramp angle setting 0, heart rate 0, elapsed time 65535", false},
    {"complete treadmill time below 0", CompleteTreadmill, {3, 0, 0, 0, 0, 0, -5},
     "08 05 2c 01 00 00 00 00 00 00 00",
     "instantaneous speed 3, inclination 0, ramp angle setting 0, heart rate 0, elapsed time 0", false},
    {"complete treadmill time not a number", CompleteTreadmill, {3, 0, 0, 0, 0, 0, nan},
     "08 05 2c 01 00 00 00 00 00 00 00",
     "instantaneous speed 3, inclination 0, ramp angle setting 0, heart rate 0, elapsed time 0", false},
    {"bike standing", Bike, {0, 0, 0, 0, 0, 0, 0},
     "64 02 00 00 00 00 00 00 00 00 00",
     "instantaneous speed 0, instantaneous cadence 0, resistance level 0, instantaneous power 0, heart rate 0", false},
    {"bike riding, resistance below 0", Bike, {25.5, 0, 130, -3, 250, 140, 0},
     "64 02 f6 09 04 01 fd ff fa 00 8c",
     "instantaneous speed 25.5, instantaneous cadence 130, resistance level -3, instantaneous power 250, "
     "heart rate 140", true},
    {"bike 35.005 km/h rounds up", Bike, {35.005, 0, 90, 5, 200, 130, 0},
     "64 02 ad 0d b4 00 05 00 c8 00 82",
     "instantaneous speed 35.01, instantaneous cadence 90, resistance level 5, instantaneous power 200, "
     "heart rate 130", false},
    {"bike at the ends of its fields", Bike, {0, 0, 255, 127, 65535, 255, 0},
     "64 02 00 00 fe 01 7f 00 ff ff ff",
     "instantaneous speed 0, instantaneous cadence 255, resistance level 127, instantaneous power -1, "
     "heart rate 255", true},
    {"bike lowest resistance, power above 32767", Bike, {12, 0, 1, -128, 40000, 0, 0},
     "64 02 b0 04 02 00 80 ff 40 9c 00",
     "instantaneous speed 12, instantaneous cadence 1, resistance level -128, instantaneous power -25536, "
     "heart rate 0", false},
    {"complete bike standing", CompleteBike, {0, 0, 0, 0, 0, 0, 0},
     "64 0a 00 00 00 00 00 00 00 00 00 00 00",
     "instantaneous speed 0, instantaneous cadence 0, resistance level 0, instantaneous power 0, heart rate 0, "
     "elapsed time 0", false},
    {"complete bike, whole seconds", CompleteBike, {30.2, 0, 77, 8, 180, 150, 59.99},
     "64 0a cc 0b 9a 00 08 00 b4 00 96 3b 00",
     "instantaneous speed 30.2, instantaneous cadence 77, resistance level 8, instantaneous power 180, "
     "heart rate 150, elapsed time 59", true},
    {"complete bike time held past 18 hours", CompleteBike, {20, 0, 60, 1, 100, 0, 70000},
     "64 0a d0 07 78 00 01 00 64 00 00 ff ff",
     "instantaneous speed 20, instantaneous cadence 60, resistance level 1, instantaneous power 100, "
     "heart rate 0, elapsed time 65535", true},
};
// clang-format on

// A frame built by hand from the layout of its characteristic: the values it carries (none for
// bytes that only a decoder sees), its bytes, what they read as and how many of them are read; and
// what the codec writes back for what it read, when that is not the same bytes.
struct handframe
{
    const char *name;
    ftmsdata::characteristic id;
    QList<QPair<ftmsdata::field, double>> values;
    const char *bytes;
    const char *reads;
    int length;
    const char *canonical;
};

using ftms = ftmsdata;

// clang-format off
const handframe standard[] = {
    // Rower Data: flags 0x0a2c (bit 0 clear: stroke rate and count; total distance, instantaneous
    // pace, instantaneous power, heart rate, elapsed time).
    {"rower rowing", ftms::RowerData,
     {{ftms::StrokeRate, 24.5}, {ftms::StrokeCount, 1234}, {ftms::TotalDistance, 5000}, {ftms::InstantaneousPace, 125},
      {ftms::InstantaneousPower, 180}, {ftms::HeartRate, 150}, {ftms::ElapsedTime, 600}},
     "2c 0a 31 d2 04 88 13 00 7d 00 b4 00 96 58 02",
     "stroke rate 24.5, stroke count 1234, total distance 5000, instantaneous pace 125, instantaneous power 180, "
     "heart rate 150, elapsed time 600", 15, nullptr},
    // Flags 0x15d3: More Data (no stroke rate or count), average stroke rate, average pace,
    // average power, resistance level, expended energy, metabolic equivalent, remaining time.
    {"rower averages, power and level below 0", ftms::RowerData,
     {{ftms::AverageStrokeRate, 22}, {ftms::AveragePace, 130}, {ftms::AveragePower, -5}, {ftms::ResistanceLevel, -3},
      {ftms::TotalEnergy, 250}, {ftms::EnergyPerHour, 600}, {ftms::EnergyPerMinute, 10},
      {ftms::MetabolicEquivalent, 8.5}, {ftms::RemainingTime, 1200}},
     "d3 15 2c 82 00 fb ff fd ff fa 00 58 02 0a 55 b0 04",
     "average stroke rate 22, average pace 130, average power -5, resistance level -3, total energy 250, "
     "energy per hour 600, energy per minute 10, metabolic equivalent 8.5, remaining time 1200", 17, nullptr},
    {"rower cut inside a field", ftms::RowerData, {}, "2c 0a 31 d2", "invalid", 3, nullptr},
    // Cross Trainer Data, 24-bit flags 0x00a9dc: speed (bit 0 clear), total distance, step
    // count, stride count, inclination and ramp angle, resistance level, instantaneous power,
    // heart rate, elapsed time, and bit 15: moving backward.
    {"cross trainer going backward", ftms::CrossTrainerData,
     {{ftms::InstantaneousSpeed, 8.25}, {ftms::TotalDistance, 1500}, {ftms::StepPerMinute, 120},
      {ftms::AverageStepRate, 110}, {ftms::StrideCount, 345.6}, {ftms::Inclination, -2.5},
      {ftms::RampAngleSetting, -1.4}, {ftms::ResistanceLevel, 7.5}, {ftms::InstantaneousPower, 150},
      {ftms::HeartRate, 140}, {ftms::ElapsedTime, 900}, {ftms::MovementBackward, 1}},
     "dc a9 00 39 03 dc 05 00 78 00 6e 00 80 0d e7 ff f2 ff 4b 00 96 00 8c 84 03",
     "instantaneous speed 8.25, total distance 1500, step per minute 120, average step rate 110, "
     "stride count 345.6, inclination -2.5, ramp angle setting -1.4, resistance level 7.5, "
     "instantaneous power 150, heart rate 140, elapsed time 900, movement backward 1", 25, nullptr},
    // Flags 0x005623: More Data, average speed, elevation gain (whole metres here), average
    // power, expended energy, metabolic equivalent, remaining time; moving forward.
    {"cross trainer averages", ftms::CrossTrainerData,
     {{ftms::AverageSpeed, 7.5}, {ftms::PositiveElevationGain, 12}, {ftms::NegativeElevationGain, 3},
      {ftms::AveragePower, 140}, {ftms::TotalEnergy, 90}, {ftms::EnergyPerHour, 400}, {ftms::EnergyPerMinute, 7},
      {ftms::MetabolicEquivalent, 6.1}, {ftms::RemainingTime, 300}},
     "23 56 00 ee 02 0c 00 03 00 8c 00 5a 00 90 01 07 3d 2c 01",
     "average speed 7.5, positive elevation gain 12, negative elevation gain 3, average power 140, "
     "total energy 90, energy per hour 400, energy per minute 7, metabolic equivalent 6.1, remaining time 300", 19,
     nullptr},
    {"cross trainer cut inside its flags", ftms::CrossTrainerData, {}, "dc a9", "invalid", 0, nullptr},
    // Treadmill Data with every field but the speed: flags 0x1fff, then 0.1 m elevation and 0.1 km/min pace.
    {"treadmill with every field", ftms::TreadmillData,
     {{ftms::AverageSpeed, 9.87}, {ftms::TotalDistance, 70000}, {ftms::Inclination, 1.5},
      {ftms::RampAngleSetting, 0.9}, {ftms::PositiveElevationGain, 35.2}, {ftms::NegativeElevationGain, 0.4},
      {ftms::InstantaneousPace, 0.2}, {ftms::AveragePace, 0.1}, {ftms::TotalEnergy, 512},
      {ftms::EnergyPerHour, 700}, {ftms::EnergyPerMinute, 12}, {ftms::HeartRate, 171},
      {ftms::MetabolicEquivalent, 10.2}, {ftms::ElapsedTime, 4000}, {ftms::RemainingTime, 0},
      {ftms::ForceOnBelt, -40}, {ftms::PowerOutput, 310}},
     "ff 1f db 03 70 11 01 0f 00 09 00 60 01 04 00 02 01 00 02 bc 02 0c ab 66 a0 0f 00 00 d8 ff 36 01",
     "average speed 9.87, total distance 70000, inclination 1.5, ramp angle setting 0.9, "
     "positive elevation gain 35.2, negative elevation gain 0.4, instantaneous pace 0.2, average pace 0.1, "
     "total energy 512, energy per hour 700, energy per minute 12, heart rate 171, metabolic equivalent 10.2, "
     "elapsed time 4000, remaining time 0, force on belt -40, power output 310", 32, nullptr},
    // Bits the table does not know (13 to 15) and bytes after the fields are left alone.
    {"treadmill with unknown bits and more bytes", ftms::TreadmillData, {},
     "08 e1 84 03 f6 ff fa ff 78 aa bb",
     "instantaneous speed 9, inclination -1, ramp angle setting -0.6, heart rate 120", 9,
     "08 01 84 03 f6 ff fa ff 78"},
    // Indoor Bike Data with every field at its top: flags 0x1fff (no speed), 26 bytes of ff.
    {"indoor bike with every field at its top", ftms::IndoorBikeData, {},
     "ff 1f ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff",
     "average speed 655.35, instantaneous cadence 32767.5, average cadence 32767.5, total distance 16777215, "
     "resistance level -1, instantaneous power -1, average power -1, total energy 65535, energy per hour 65535, "
     "energy per minute 255, heart rate 255, metabolic equivalent 25.5, elapsed time 65535, remaining time 65535",
     28, nullptr},
    {"indoor bike empty", ftms::IndoorBikeData, {}, "", "invalid", 0, nullptr},
    {"indoor bike flags only, More Data", ftms::IndoorBikeData, {}, "01 00", "", 2, nullptr},
};
// clang-format on

// One control-point write in a run: the answer indicated (empty for none), the Fitness Machine
// Status values that follow it, the Training Status it brings (empty: unchanged) and the requests
// left on the machine.
struct step
{
    const char *write;
    const char *answer;
    QList<QByteArray> statuses;
    const char *training;
    const char *requests;
};

struct run
{
    kind profile;
    double maxSpeed; // the user's limits; negative for none
    int maxResistance;
    QList<step> steps;
};

// clang-format off
const run runs[] = {
    {Treadmill, 12, -1, {
        {"02 84 03", "", {}, "", "speed 9"},
        {"02 e2 04", "", {}, "", "speed 12"},
        {"02 10 ff", "", {}, "", "speed 12"},
        {"02", "", {}, "", "-"},
        {"02 84", "", {}, "", "-"},
        {"03 96 00", "", {}, "", "incline 15"},
        {"03 90 01", "", {}, "", "incline 15"},
        {"03 f6 ff", "", {}, "", "incline 0"},
        {"03 f6", "", {}, "", "-"},
        {"07", "", {}, "", "start"},
        {"08 01", "", {}, "", "stop"},
        {"08 02", "", {}, "", "stop"},
        {"08", "", {}, "", "stop"},
        {"00", "", {}, "", "-"},
        {"01", "", {}, "", "-"},
        {"04 64", "", {}, "", "-"},
        {"11 00 00 96 00 28 33", "", {}, "", "-"},
        {"ff", "", {}, "", "-"},
        {"", "", {}, "", "-"},
    }},
    {CompleteTreadmill, 12, -1, {
        {"02 84 03", "80 02 05", {}, "", "-"},
        {"04 64", "80 04 02", {}, "", "-"},
        {"00", "80 00 01", {}, "", "-"},
        {"02 84 03", "80 02 01", {hex("058403")}, "", "speed 9"},
        {"02 78 05", "80 02 03", {}, "", "-"},
        {"02 10 ff", "80 02 03", {}, "", "-"},
        {"02 84", "80 02 03", {}, "", "-"},
        {"03 96 00", "80 03 01", {hex("069600")}, "", "incline 15"},
        {"03 f6 ff", "80 03 03", {}, "", "-"},
        {"07", "80 07 01", {hex("04")}, "00 0d", "start"},
        {"08 01", "80 08 01", {hex("0201")}, "00 01", "stop"},
        {"07", "80 07 01", {hex("04")}, "00 0d", "start"},
        {"08 02", "80 08 01", {hex("0202")}, "00 01", "stop"},
        {"08 03", "80 08 03", {}, "", "-"},
        {"08", "80 08 03", {}, "", "-"},
        {"11 00 00 96 00 28 33", "80 11 02", {}, "", "-"},
        {"05", "80 05 02", {}, "", "-"},
        {"", "", {}, "", "-"},
        {"01", "80 01 01", {hex("01")}, "", "-"},
        {"02 84 03", "80 02 05", {}, "", "-"},
    }},
    {Bike, -1, -1, {
        {"00", "80 00 01", {}, "", "-"},
        {"01", "80 01 01", {}, "", "-"},
        {"07", "80 07 01", {}, "", "-"},
        {"04 64", "80 04 01", {}, "", "resistance 10"},
        {"04 ff", "80 04 01", {}, "", "resistance 15"},
        {"04 09", "80 04 01", {}, "", "resistance 1"},
        {"04", "80 04 03", {}, "", "-"},
        {"11 00 00 96 00 28 33", "80 11 01", {}, "", "resistance 6"},
        {"11 00 00 18 fc 28 33", "80 11 01", {}, "", "resistance 1"},
        {"11 00 00 96 00", "80 11 03", {}, "", "-"},
        {"02 84 03", "80 02 02", {}, "", "-"},
        {"03 f6 ff", "80 03 02", {}, "", "-"},
        {"08 01", "80 08 02", {}, "", "-"},
        {"05", "80 05 02", {}, "", "-"},
        {"ff", "80 ff 02", {}, "", "-"},
        {"", "", {}, "", "-"},
    }},
    {CompleteBike, -1, 9, {
        {"04 50", "80 04 05", {}, "", "-"},
        {"02 84 03", "80 02 02", {}, "", "-"},
        {"00", "80 00 01", {}, "", "-"},
        {"04 50", "80 04 01", {hex("0750")}, "", "resistance 8"},
        {"04 64", "80 04 03", {}, "", "-"},
        {"04 ff", "80 04 03", {}, "", "-"},
        {"04 09", "80 04 03", {}, "", "-"},
        {"04", "80 04 03", {}, "", "-"},
        {"11 00 00 96 00 28 33", "80 11 01", {hex("12000096002833")}, "", "resistance 6"},
        {"11 00 00 96 00", "80 11 03", {}, "", "-"},
        {"07", "80 07 01", {hex("04")}, "00 0d", "start"},
        {"08 02", "80 08 01", {hex("0202")}, "00 01", "stop"},
        {"01", "80 01 01", {hex("01")}, "", "-"},
        {"04 50", "80 04 05", {}, "", "-"},
    }},
};
// clang-format on

QByteArray bytesOf(const char *spaced)
{
    return QByteArray::fromHex(QByteArray(spaced).replace(' ', ""));
}

QString spaced(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex(' '));
}
} // namespace

class tst_ftmscodec : public QObject
{
    Q_OBJECT

    airscope air;
    treadmill *belt = nullptr;
    powerbike *cycle = nullptr;
    relaydevice *device = nullptr;
    simtrainingapp *app = nullptr;

    bluetoothdevice *machine() const { return belt ? static_cast<bluetoothdevice *>(belt) : cycle; }

    void bringUp(kind k, const requestlimits &limits = requestlimits())
    {
        bridgeoptions options;
        options.limits = limits;
        const bool isBike = k == Bike || k == CompleteBike;
        QSettings().setValue(QStringLiteral("full_ftms"), k == CompleteTreadmill || k == CompleteBike);
        QSettings().setValue(QStringLiteral("bike_cadence_sensor"), false);
        if (isBike) {
            cycle = new powerbike;
            device = new virtualbike(cycle, false, true, 4, 1, nullptr, options);
        } else {
            belt = new treadmill;
            device = new virtualtreadmill(belt, true, nullptr, options);
        }
        app = new quietapp(air);
    }

    // Sets the machine's values; with none, the machine goes away from the relay.
    void show(const sample *s)
    {
        if (belt) {
            if (!s) {
                static_cast<virtualtreadmill *>(device)->setTreadmill(nullptr);
                return;
            }
            belt->speedKmh = s->speed;
            belt->inclinationPercent = s->inclination;
            belt->heartBpm = quint8(s->heart);
            belt->elapsedSeconds = s->elapsed;
        } else {
            if (!s) {
                static_cast<virtualbike *>(device)->setBike(nullptr);
                return;
            }
            cycle->speedKmh = s->speed;
            cycle->cadenceRpm = quint8(s->cadence);
            cycle->resistanceLevel = qint8(s->resistance);
            cycle->power = quint16(s->watts);
            cycle->heartBpm = quint8(s->heart);
            cycle->elapsedSeconds = s->elapsed;
        }
    }

private slots:
    void initTestCase() { useOwnSettings(QStringLiteral("tst_ftmscodec")); }
    void init() { air.renew(); }
    void cleanup()
    {
        delete app;
        app = nullptr;
        if (device)
            delete device->peripheral();
        delete device;
        device = nullptr;
        delete belt;
        belt = nullptr;
        delete cycle;
        cycle = nullptr;
        air.reset();
        QSettings().remove(QStringLiteral("full_ftms"));
        QSettings().remove(QStringLiteral("bike_cadence_sensor"));
    }

    void dataFrames_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(sizeof(frames) / sizeof(frames[0])); ++i)
            QTest::newRow(frames[i].name) << i;
    }
    void dataFrames()
    {
        QFETCH(int, index);
        const goldenframe &g = frames[index];
        const QByteArray bytes = frame(g.profile, g.values);
        QCOMPARE(spaced(bytes), QString::fromLatin1(g.bytes));
        const bool isBike = g.profile == Bike || g.profile == CompleteBike;
        QCOMPARE(decoded(isBike, bytes), QString::fromLatin1(g.reads));
        // Nothing shorter reads as a value.
        for (int n = 0; n < bytes.size(); ++n)
            QCOMPARE(decoded(isBike, bytes.left(n)), QStringLiteral("invalid"));
        // What was read is written back the same.
        const ftmsdata::characteristic c = isBike ? ftmsdata::IndoorBikeData : ftmsdata::TreadmillData;
        QCOMPARE(spaced(ftmsdata::encode(c, ftmsdata::decode(c, bytes).fields)), spaced(bytes));
    }

    // Frames of the four characteristics built by hand from the standard's layouts, the Rower and
    // Cross Trainer Data among them, and bytes from elsewhere: what the codec writes for the
    // values and what it reads from the bytes.
    void standardFrames_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(sizeof(standard) / sizeof(standard[0])); ++i)
            QTest::newRow(standard[i].name) << i;
    }
    void standardFrames()
    {
        QFETCH(int, index);
        const handframe &h = standard[index];
        const QByteArray bytes = bytesOf(h.bytes);
        if (!h.values.isEmpty()) {
            ftmsdata::values v;
            for (const auto &f : h.values)
                v.set(f.first, f.second);
            QCOMPARE(spaced(ftmsdata::encode(h.id, v)), QString::fromLatin1(h.bytes));
            QVERIFY(ftmsdata::decode(h.id, bytes).fields == v);
        }
        QCOMPARE(decoded(h.id, bytes), QString::fromLatin1(h.reads));
        const ftmsdata::decoded d = ftmsdata::decode(h.id, bytes);
        QCOMPARE(d.length, h.length);
        if (!d.valid)
            return;
        for (int n = 0; n < d.length; ++n)
            QCOMPARE(decoded(h.id, bytes.left(n)), QStringLiteral("invalid"));
        QCOMPARE(spaced(ftmsdata::encode(h.id, d.fields)), QString::fromLatin1(h.canonical ? h.canonical : h.bytes));
    }

    // The same frames as a training application receives them from PaceRelay, and the requests it
    // writes into the control point, one after another on one link.
    void onTheAir_data()
    {
        QTest::addColumn<int>("profile");
        QTest::newRow("treadmill") << int(Treadmill);
        QTest::newRow("complete treadmill") << int(CompleteTreadmill);
        QTest::newRow("bike") << int(Bike);
        QTest::newRow("complete bike") << int(CompleteBike);
    }
    void onTheAir()
    {
        QFETCH(int, profile);
        const kind k = kind(profile);
        const run &r = runs[profile];
        requestlimits limits;
        limits.maxSpeed = r.maxSpeed;
        limits.maxResistance = r.maxResistance;
        bringUp(k, limits);
        app->setStrict(k == CompleteTreadmill || k == CompleteBike);
        QVERIFY(QTest::qWaitFor([this] { return app->isReady(); }, 5000));

        // The requests first, with a machine standing still: what it does by itself is notified too.
        const QBluetoothUuid controlPoint(quint16(0x2AD9));
        for (const step &s : r.steps) {
            const QByteArray write = bytesOf(s.write);
            const QString where = QStringLiteral("write \"%1\"").arg(QString::fromLatin1(s.write));
            clearRequests(machine());
            app->statuses.clear();
            const QByteArray trainingBefore = app->trainingStatus;
            const int answers = app->responses.size();
            const int confirmed = app->requestsConfirmed;
            QVERIFY2(app->writeControlPoint(write), qPrintable(where));
            QVERIFY2(QTest::qWaitFor([&] { return app->requestsConfirmed > confirmed; }, 5000), qPrintable(where));
            if (*s.answer) {
                QVERIFY2(QTest::qWaitFor([&] { return app->responses.size() > answers; }, 5000), qPrintable(where));
                QCOMPARE(spaced(app->lastRaw.value(controlPoint)), QString::fromLatin1(s.answer));
            }
            QVERIFY2(QTest::qWaitFor([&] { return app->statuses.size() >= s.statuses.size(); }, 5000),
                     qPrintable(where));
            QCOMPARE(app->statuses, s.statuses);
            if (*s.training)
                QTRY_COMPARE_WITH_TIMEOUT(spaced(app->trainingStatus), QString::fromLatin1(s.training), 5000);
            else
                QCOMPARE(app->trainingStatus, trainingBefore);
            QCOMPARE(pending(machine()), QString::fromLatin1(s.requests));
            // Only the writes with an answer were answered, once.
            QCOMPARE(app->responses.size(), answers + (*s.answer ? 1 : 0));
        }

        const QBluetoothUuid data(quint16(belt ? 0x2ACD : 0x2AD2));
        for (const goldenframe &g : frames) {
            if (g.profile != k || !g.onAir)
                continue;
            show(&g.values);
            QTRY_COMPARE_WITH_TIMEOUT(spaced(app->lastRaw.value(data)), QString::fromLatin1(g.bytes), 5000);
        }
        // A machine that went away reads as one standing still, the workout's time kept.
        show(nullptr);
        const QString away = k == Treadmill           ? "08 01 00 00 00 00 00 00 00"
                             : k == CompleteTreadmill ? "08 05 00 00 00 00 00 00 00 10 0e"
                             : k == Bike              ? "64 02 00 00 00 00 00 00 00 00 00"
                                                      : "64 0a 00 00 00 00 00 00 00 00 00 ff ff";
        QTRY_COMPARE_WITH_TIMEOUT(spaced(app->lastRaw.value(data)), away, 5000);
    }
};

QTEST_GUILESS_MAIN(tst_ftmscodec)
#include "tst_ftmscodec.moc"
