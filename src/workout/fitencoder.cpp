#include "fitencoder.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
// Base types.
constexpr uint8_t fitEnum = 0x00;
constexpr uint8_t fitUint8 = 0x02;
constexpr uint8_t fitSint16 = 0x83;
constexpr uint8_t fitUint16 = 0x84;
constexpr uint8_t fitUint32 = 0x86;
constexpr uint8_t fitString = 0x07;
constexpr uint8_t fitUint32z = 0x8c;

// Global message numbers.
constexpr uint16_t mesgFileId = 0;
constexpr uint16_t mesgSession = 18;
constexpr uint16_t mesgLap = 19;
constexpr uint16_t mesgRecord = 20;
constexpr uint16_t mesgEvent = 21;
constexpr uint16_t mesgDeviceInfo = 23;
constexpr uint16_t mesgActivity = 34;
constexpr uint16_t mesgFieldDescription = 206;
constexpr uint16_t mesgDeveloperDataId = 207;
constexpr uint8_t fitByte = 0x0d;
// The developer field of the session that says how the power was corrected.
constexpr int correctionSize = 64;

// Values of the profile's types.
constexpr uint8_t fileActivity = 4;
constexpr uint16_t manufacturerDevelopment = 255;
constexpr uint8_t sportRunning = 1;
constexpr uint8_t sportCycling = 2;
constexpr uint8_t subSportTreadmill = 1;
constexpr uint8_t subSportIndoorCycling = 6;
// A rowing machine and an elliptical are fitness equipment in the FIT profile.
constexpr uint8_t sportFitnessEquipment = 4;
constexpr uint8_t subSportIndoorRowing = 14;
constexpr uint8_t subSportElliptical = 15;
constexpr uint8_t eventTimer = 0;
constexpr uint8_t eventSession = 8;
constexpr uint8_t eventLap = 9;
constexpr uint8_t eventActivity = 26;
constexpr uint8_t eventTypeStart = 0;
constexpr uint8_t eventTypeStop = 1;
constexpr uint8_t eventTypeStopAll = 4;

constexpr int productNameSize = 16;
constexpr qint64 fitEpochSeconds = 631065600;

struct field
{
    uint8_t number;
    uint8_t size;
    uint8_t baseType;
};

class writer
{
public:
    QByteArray bytes;

    void define(uint8_t local, uint16_t global, std::initializer_list<field> fields)
    {
        bytes.append(char(0x40 | local));
        bytes.append(char(0));
        bytes.append(char(0)); // little endian
        u16(global);
        bytes.append(char(fields.size()));
        for (const field &f : fields) {
            bytes.append(char(f.number));
            bytes.append(char(f.size));
            bytes.append(char(f.baseType));
        }
    }
    // The same with developer fields after the fields: number, size, developer data index.
    void defineWithDeveloper(uint8_t local, uint16_t global, std::initializer_list<field> fields,
                             std::initializer_list<field> developer)
    {
        define(local, global, fields);
        bytes[bytes.size() - 1 - int(fields.size()) * 3 - 5] = char(0x60 | local);
        bytes.append(char(developer.size()));
        for (const field &f : developer) {
            bytes.append(char(f.number));
            bytes.append(char(f.size));
            bytes.append(char(f.baseType));
        }
    }
    void begin(uint8_t local) { bytes.append(char(local)); }
    void u8(unsigned v) { bytes.append(char(v & 0xff)); }
    void u16(unsigned v)
    {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v)
    {
        u16(v & 0xffff);
        u16(v >> 16);
    }
    void text(const QByteArray &s, int size)
    {
        QByteArray padded = s.left(size - 1);
        padded.append(QByteArray(size - padded.size(), '\0'));
        bytes.append(padded);
    }
};

// Values outside a field's range are written as the field's "invalid", which decoders leave out.
unsigned clampU8(double v)
{
    return v < 0 || v >= 255 || !std::isfinite(v) ? 0xff : unsigned(std::lround(v));
}

unsigned clampU16(double v)
{
    return v < 0 || v >= 65535 || !std::isfinite(v) ? 0xffff : unsigned(std::lround(v));
}

uint32_t clampU32(double v)
{
    return v < 0 || v >= 4294967295.0 || !std::isfinite(v) ? 0xffffffffu : uint32_t(std::llround(v));
}

// One expression for the records' and the totals' distance: km * 1000 * 100 and km * 100000
// round to different centimetres at a half, and the session then disagrees with its last record.
uint32_t centimetres(double km)
{
    return clampU32(km * 100000.0);
}

unsigned sint16(double v)
{
    if (!std::isfinite(v) || v <= -32768 || v >= 32767)
        return 0x7fff;
    return unsigned(uint16_t(int16_t(std::lround(v))));
}

uint16_t softwareVersion(const QString &version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    return uint16_t(major * 100 + std::min(minor, 99));
}
} // namespace

uint16_t fitencoder::crc(const char *data, int size, uint16_t crc)
{
    static const uint16_t table[16] = {0x0000, 0xcc01, 0xd801, 0x1400, 0xf001, 0x3c00, 0x2800, 0xe401,
                                       0xa001, 0x6c00, 0x7800, 0xb401, 0x5000, 0x9c01, 0x8801, 0x4400};
    for (int i = 0; i < size; ++i) {
        const uint8_t byte = uint8_t(data[i]);
        uint16_t tmp = table[crc & 0xf];
        crc = (crc >> 4) & 0x0fff;
        crc = crc ^ tmp ^ table[byte & 0xf];
        tmp = table[crc & 0xf];
        crc = (crc >> 4) & 0x0fff;
        crc = crc ^ tmp ^ table[(byte >> 4) & 0xf];
    }
    return crc;
}

uint32_t fitencoder::fitTime(qint64 utcMs)
{
    return uint32_t(utcMs / 1000 - fitEpochSeconds);
}

QByteArray fitencoder::encode(const workout &w, const QString &version)
{
    if (w.samples.isEmpty())
        return QByteArray();
    const workouttotals totals = w.totals();
    const uint32_t start = fitTime(w.samples.first().timeMs);
    const uint32_t end = fitTime(w.samples.last().timeMs);
    const bool equipment = w.bike && w.way != workout::Pedalling;
    const uint8_t sport = equipment ? sportFitnessEquipment : w.bike ? sportCycling : sportRunning;
    const uint8_t subSport = !w.bike                      ? subSportTreadmill
                             : w.way == workout::Rowing   ? subSportIndoorRowing
                             : w.way == workout::Striding ? subSportElliptical
                                                          : subSportIndoorCycling;

    writer out;
    out.bytes.reserve(64 + w.samples.size() * 24);

    out.define(0, mesgFileId,
               {{0, 1, fitEnum}, {1, 2, fitUint16}, {2, 2, fitUint16}, {3, 4, fitUint32z}, {4, 4, fitUint32}});
    out.begin(0);
    out.u8(fileActivity);
    out.u16(manufacturerDevelopment);
    out.u16(1);
    out.u32(1);
    out.u32(start);

    out.define(1, mesgDeviceInfo,
               {{253, 4, fitUint32},
                {0, 1, fitUint8},
                {2, 2, fitUint16},
                {4, 2, fitUint16},
                {5, 2, fitUint16},
                {27, productNameSize, fitString}});
    out.begin(1);
    out.u32(start);
    out.u8(0); // the creator
    out.u16(manufacturerDevelopment);
    out.u16(1);
    out.u16(softwareVersion(version));
    out.text(QByteArrayLiteral("Kestrun"), productNameSize);

    out.define(2, mesgEvent, {{253, 4, fitUint32}, {0, 1, fitEnum}, {1, 1, fitEnum}, {4, 1, fitUint8}});
    auto event = [&out](uint32_t time, uint8_t type) {
        out.begin(2);
        out.u32(time);
        out.u8(eventTimer);
        out.u8(type);
        out.u8(0);
    };
    event(start, eventTypeStart);

    out.define(3, mesgRecord,
               {{253, 4, fitUint32},
                {3, 1, fitUint8},
                {4, 1, fitUint8},
                {5, 4, fitUint32},
                {6, 2, fitUint16},
                {7, 2, fitUint16},
                {9, 2, fitSint16},
                {10, 1, fitUint8},
                {33, 2, fitUint16},
                {2, 2, fitUint16}});
    for (int i = 0; i < w.samples.size(); ++i) {
        const workoutsample &s = w.samples.at(i);
        const uint32_t time = fitTime(s.timeMs);
        if (w.resumesAt(i)) {
            event(fitTime(w.samples.at(i - 1).timeMs), eventTypeStopAll);
            event(time, eventTypeStart);
        }
        out.begin(3);
        out.u32(time);
        out.u8(s.heart > 0 ? clampU8(s.heart) : 0xff);
        out.u8(w.bike ? clampU8(s.cadence) : 0xff);
        out.u32(centimetres(s.distanceKm));
        out.u16(clampU16(s.speedKmh / 3.6 * 1000.0));
        out.u16(clampU16(s.power));
        out.u16(w.bike ? 0x7fff : sint16(s.inclination * 100.0));
        out.u8(w.bike ? clampU8(s.resistance) : 0xff);
        out.u16(clampU16(s.calories));
        // The treadmill's climb as an altitude from 0, so that services show the gain.
        out.u16(w.bike ? 0xffff : clampU16((s.elevationGain + 500.0) * 5.0));
    }
    event(end, eventTypeStopAll);

    const uint8_t avgHeart = totals.avgHeart > 0 ? clampU8(totals.avgHeart) : 0xff;
    const uint8_t maxHeart = totals.maxHeart > 0 ? clampU8(totals.maxHeart) : 0xff;
    const uint8_t avgCadence = w.bike ? clampU8(totals.avgCadence) : 0xff;
    const uint8_t maxCadence = w.bike ? clampU8(totals.maxCadence) : 0xff;
    // The lap and the session carry the same totals, in the same order.
    const auto writeTotals = [&] {
        out.u32(clampU32(totals.elapsedSeconds * 1000.0));
        out.u32(clampU32(totals.timerSeconds * 1000.0));
        out.u32(centimetres(w.samples.last().distanceKm));
        out.u16(clampU16(totals.calories));
        out.u16(clampU16(totals.avgSpeed * 1000.0));
        out.u16(clampU16(totals.maxSpeed * 1000.0));
        out.u8(avgHeart);
        out.u8(maxHeart);
        out.u8(avgCadence);
        out.u8(maxCadence);
        out.u16(clampU16(totals.avgPower));
        out.u16(clampU16(totals.maxPower));
        out.u16(clampU16(totals.ascentMeters));
    };

    out.define(4, mesgLap,
               {{254, 2, fitUint16}, {253, 4, fitUint32}, {0, 1, fitEnum},    {1, 1, fitEnum},    {2, 4, fitUint32},
                {7, 4, fitUint32},   {8, 4, fitUint32},   {9, 4, fitUint32},  {11, 2, fitUint16}, {13, 2, fitUint16},
                {14, 2, fitUint16},  {15, 1, fitUint8},   {16, 1, fitUint8},  {17, 1, fitUint8},  {18, 1, fitUint8},
                {19, 2, fitUint16},  {20, 2, fitUint16},  {21, 2, fitUint16}, {25, 1, fitEnum},   {39, 1, fitEnum}});
    out.begin(4);
    out.u16(0);
    out.u32(end);
    out.u8(eventLap);
    out.u8(eventTypeStop);
    out.u32(start);
    writeTotals();
    out.u8(sport);
    out.u8(subSport);

    const std::initializer_list<field> sessionFields = {
        {254, 2, fitUint16}, {253, 4, fitUint32}, {0, 1, fitEnum},    {1, 1, fitEnum},    {2, 4, fitUint32},
        {5, 1, fitEnum},     {6, 1, fitEnum},     {7, 4, fitUint32},  {8, 4, fitUint32},  {9, 4, fitUint32},
        {11, 2, fitUint16},  {14, 2, fitUint16},  {15, 2, fitUint16}, {16, 1, fitUint8},  {17, 1, fitUint8},
        {18, 1, fitUint8},   {19, 1, fitUint8},   {20, 2, fitUint16}, {21, 2, fitUint16}, {22, 2, fitUint16},
        {25, 2, fitUint16},  {26, 2, fitUint16}};
    const bool corrected = !w.powerCorrection.isEmpty();
    if (corrected) {
        // A corrected power says so in a developer field of the session, "power_correction",
        // described as the protocol asks: the developer's id, then the field's description.
        out.define(7, mesgDeveloperDataId, {{1, 16, fitByte}, {3, 1, fitUint8}});
        out.begin(7);
        out.bytes.append(QByteArray::fromHex("6b65737472756e2d706f776572000001"));
        out.u8(0);
        out.define(8, mesgFieldDescription, {{0, 1, fitUint8}, {1, 1, fitUint8}, {2, 1, fitUint8}, {3, 32, fitString}});
        out.begin(8);
        out.u8(0);
        out.u8(0);
        out.u8(fitString);
        out.text(QByteArrayLiteral("power_correction"), 32);
        out.defineWithDeveloper(5, mesgSession, sessionFields, {{0, correctionSize, 0}});
    } else {
        out.define(5, mesgSession, sessionFields);
    }
    out.begin(5);
    out.u16(0);
    out.u32(end);
    out.u8(eventSession);
    out.u8(eventTypeStop);
    out.u32(start);
    out.u8(sport);
    out.u8(subSport);
    writeTotals();
    out.u16(0);
    out.u16(1);
    if (corrected)
        out.text(w.powerCorrection.toUtf8(), correctionSize);

    // The local time of the end, for the services that show the time of day.
    const QDateTime endUtc = QDateTime::fromMSecsSinceEpoch(w.samples.last().timeMs, Qt::UTC);
    const int offset = endUtc.toLocalTime().offsetFromUtc();
    out.define(6, mesgActivity,
               {{253, 4, fitUint32},
                {0, 4, fitUint32},
                {1, 2, fitUint16},
                {2, 1, fitEnum},
                {3, 1, fitEnum},
                {4, 1, fitEnum},
                {5, 4, fitUint32}});
    out.begin(6);
    out.u32(end);
    out.u32(clampU32(totals.timerSeconds * 1000.0));
    out.u16(1);
    out.u8(0); // manual
    out.u8(eventActivity);
    out.u8(eventTypeStop);
    out.u32(end + uint32_t(offset));

    QByteArray file;
    file.reserve(14 + out.bytes.size() + 2);
    writer header;
    header.u8(14);
    header.u8(0x20); // protocol 2.0
    header.u16(2132);
    header.u32(uint32_t(out.bytes.size()));
    header.bytes.append(".FIT", 4);
    header.u16(crc(header.bytes.constData(), header.bytes.size()));
    file.append(header.bytes);
    file.append(out.bytes);
    const uint16_t fileCrc = crc(file.constData(), file.size());
    file.append(char(fileCrc & 0xff));
    file.append(char(fileCrc >> 8));
    return file;
}
