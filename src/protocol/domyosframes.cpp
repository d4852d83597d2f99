#include "domyosframes.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace {
QByteArray bytes(std::initializer_list<uint8_t> list)
{
    QByteArray out;
    out.reserve(static_cast<int>(list.size()));
    for (uint8_t b : list)
        out.append(static_cast<char>(b));
    return out;
}

uint8_t at(const QByteArray &frame, int i)
{
    return static_cast<uint8_t>(frame.at(i));
}

void put16(QByteArray &frame, int i, uint16_t v)
{
    frame[i] = static_cast<char>(v >> 8);
    frame[i + 1] = static_cast<char>(v & 0xFF);
}

uint16_t get16(const QByteArray &frame, int i)
{
    return static_cast<uint16_t>((at(frame, i) << 8) | at(frame, i + 1));
}

// Times ten, truncated toward zero. The tiny bias keeps 2.3 from becoming 22 through binary
// rounding, without moving a true half step such as 5.55 up. A target from a program file can be
// any number; one the field cannot hold (or not a number) can only be garbage and is sent as 0,
// so that it never drives the machine to an extreme, nor wraps into an arbitrary target.
int16_t tenths(double v)
{
    const double scaled = v * 10.0;
    const double t = std::trunc(scaled + (scaled >= 0 ? 1e-9 : -1e-9));
    if (!(t >= -32768.0 && t <= 32767.0))
        return 0;
    return static_cast<int16_t>(t);
}
} // namespace

QBluetoothUuid domyosframes::serviceUuid()
{
    return QBluetoothUuid(QStringLiteral("49535343-fe7d-4ae5-8fa9-9fafd205e455"));
}

QBluetoothUuid domyosframes::writeUuid()
{
    return QBluetoothUuid(QStringLiteral("49535343-8841-43f4-a8d4-ecbe34729bb3"));
}

QBluetoothUuid domyosframes::notifyUuid()
{
    return QBluetoothUuid(QStringLiteral("49535343-1e4d-4bd9-ba61-23c647249616"));
}

uint8_t domyosframes::checksum(const QByteArray &frame, int count)
{
    unsigned sum = 0;
    for (int i = 0; i < count && i < frame.size(); ++i)
        sum += at(frame, i);
    return static_cast<uint8_t>(sum & 0xFF);
}

QByteArray domyosframes::sealed(QByteArray frame)
{
    frame.append(static_cast<char>(checksum(frame, frame.size())));
    return frame;
}

bool domyosframes::checksumValid(const QByteArray &frame)
{
    return frame.size() >= 2 && checksum(frame, frame.size() - 1) == at(frame, frame.size() - 1);
}

QByteArray domyosframes::initData1()
{
    return bytes({0xF0, 0xC8, 0x01, 0xB9});
}

QByteArray domyosframes::initData2()
{
    return bytes({0xF0, 0xC9, 0xB9});
}

QByteArray domyosframes::noOpData()
{
    return bytes({0xF0, 0xAC, 0x9C});
}

QByteArray domyosframes::stopData()
{
    return bytes({0xF0, 0xC8, 0x00, 0xB8});
}

QByteArray domyosframes::initDataStart()
{
    return bytes({0xF0, 0xA3, 0x93});
}

QByteArray domyosframes::initDataStart2()
{
    return bytes({0xF0, 0xA4, 0x94});
}

QByteArray domyosframes::initDataStart3()
{
    return bytes({0xF0, 0xA5, 0x95});
}

QByteArray domyosframes::initDataStart4()
{
    return bytes({0xF0, 0xAB, 0x9B});
}

QByteArray domyosframes::initDataStart5()
{
    return bytes({0xF0, 0xC4, 0x03, 0xB7});
}

// The constant bytes of these frames mean nothing to us; the consoles expect them as they are.
QByteArray domyosframes::displaySetup()
{
    return bytes({0xF0, 0xCB, 0x02, 0x00, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                  0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xB6});
}

QByteArray domyosframes::startTarget()
{
    return bytes({0xF0, 0xAD, 0xFF, 0xFF, 0x00, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                  0xFF, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x94});
}

QByteArray domyosframes::displayStart()
{
    return bytes({0xF0, 0xCB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                  0x01, 0x00, 0x14, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBD});
}

QByteArray domyosframes::bikeStartupTarget()
{
    return bytes({0xF0, 0xAD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x8B});
}

/*
 * Target frame, 23 bytes:
 *   0 F0, 1 AD, 2-3 FF FF, 4-5 speed x10 (treadmill) or FF FF, 6-9 FF,
 *   10 resistance (bike) or FF, 11-12 FF FF, 13-14 incline x10 (treadmill) or FF FF,
 *   15-16 FF FF, 17 00 (bike) or FF, 18 01 (bike) or FF, 19-21 FF, 22 checksum.
 */
QByteArray domyosframes::speedInclineFrame(double speed, double incline)
{
    QByteArray f(22, static_cast<char>(0xFF));
    f[0] = static_cast<char>(0xF0);
    f[1] = static_cast<char>(targets);
    put16(f, 4, static_cast<uint16_t>(tenths(speed)));
    put16(f, 13, static_cast<uint16_t>(tenths(incline)));
    return sealed(f);
}

QByteArray domyosframes::resistanceFrame(int8_t level)
{
    QByteArray f(22, static_cast<char>(0xFF));
    f[0] = static_cast<char>(0xF0);
    f[1] = static_cast<char>(targets);
    f[10] = static_cast<char>(level);
    f[17] = 0x00;
    f[18] = 0x01;
    return sealed(f);
}

int8_t domyosframes::bikeResistance(int level)
{
    return static_cast<int8_t>(std::clamp(level, bikeMinResistance, bikeMaxResistance));
}

QByteArray domyosframes::fanFrame(uint8_t level)
{
    if (level > 5)
        return QByteArray();
    return sealed(bytes({0xF0, fan, level}));
}

/*
 * Treadmill display, 27 bytes:
 *   F0 CB 03 t1 t2 FF 01 dH dL dec 01 00 heart 00 01 00 05 01 01 00 0C 01 01 calH calL 01 checksum
 * Time is minutes and seconds up to 99:59, then hours and minutes. The distance carries as many
 * decimals as fit the console (2 below 10 km, 1 below 100 km, else none).
 */
QByteArray domyosframes::treadmillDisplayFrame(uint16_t elapsed, double odometer, uint8_t heart, double calories)
{
    QByteArray f = bytes({0xF0, display, 0x03, 0,    0,    0xFF, 0x01, 0,    0,    0,    0x01, 0x00, 0,
                          0x00, 0x01,    0x00, 0x05, 0x01, 0x01, 0x00, 0x0C, 0x01, 0x01, 0,    0,    0x01});
    if (elapsed < 6000) {
        f[3] = static_cast<char>(elapsed / 60);
        f[4] = static_cast<char>(elapsed % 60);
    } else {
        f[3] = static_cast<char>(elapsed / 3600);
        f[4] = static_cast<char>((elapsed / 60) % 60);
    }
    uint16_t distance;
    uint8_t decimals;
    if (odometer < 10) {
        distance = static_cast<uint16_t>(static_cast<int64_t>(odometer * 100));
        decimals = 2;
    } else if (odometer < 100) {
        distance = static_cast<uint16_t>(static_cast<int64_t>(odometer * 10));
        decimals = 1;
    } else {
        distance = static_cast<uint16_t>(static_cast<int64_t>(odometer));
        decimals = 0;
    }
    put16(f, 7, distance);
    f[9] = static_cast<char>(decimals);
    f[12] = static_cast<char>(heart);
    put16(f, 23, static_cast<uint16_t>(static_cast<int64_t>(calories)));
    return sealed(f);
}

/*
 * Bike display, 27 bytes:
 *   F0 CB 03 min sec FF 01 speedH speedL 02 01 00 heart 00 01 00 cadence 01 01 calH calL 01
 *   FF FF FF FF checksum
 */
QByteArray domyosframes::bikeDisplayFrame(uint16_t elapsed, double speed, uint8_t heart, uint8_t cadence,
                                          double calories)
{
    QByteArray f = bytes({0xF0, display, 0x03, 0, 0,    0xFF, 0x01, 0, 0,    0x02, 0x01, 0x00, 0,
                          0x00, 0x01,    0x00, 0, 0x01, 0x01, 0,    0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    f[3] = static_cast<char>((elapsed / 60) & 0xFF);
    f[4] = static_cast<char>(elapsed % 60);
    put16(f, 7, static_cast<uint16_t>(static_cast<int64_t>(speed)));
    f[12] = static_cast<char>(heart);
    f[16] = static_cast<char>(cadence);
    put16(f, 19, static_cast<uint16_t>(static_cast<int64_t>(calories)));
    return sealed(f);
}

// Second page of the bike's console: F0 CD 01 distH distL 01, twenty FF, checksum.
QByteArray domyosframes::bikeDisplayFrame2(double odometer)
{
    QByteArray f(26, static_cast<char>(0xFF));
    f[0] = static_cast<char>(0xF0);
    f[1] = static_cast<char>(display2);
    f[2] = 0x01;
    put16(f, 3, static_cast<uint16_t>(static_cast<int64_t>(odometer * 10)));
    f[5] = 0x01;
    return sealed(f);
}

QList<QByteArray> domyosframes::split(const QByteArray &frame)
{
    if (frame.size() <= maxWrite)
        return {frame};
    return {frame.left(maxWrite), frame.mid(maxWrite)};
}

double domyosframes::inclineFromRaw(uint16_t raw)
{
    const double incline = raw <= 10000 ? (raw - 1000) / 10.0 : (raw - 65512) / 10.0;
    return incline < 0 ? 0 : incline;
}

uint16_t domyosframes::rawFromIncline(double incline)
{
    return static_cast<uint16_t>(static_cast<int>(std::lround(incline * 10.0)) + 1000);
}

/*
 * Status frame, 26 bytes (F0 BC ...):
 *   2-3 incline raw, 6-7 speed x10 (the treadmill reads byte 7 only), 9 cadence,
 *   10-11 kcal, 12-13 km x10, 14 resistance (signed), 18 heart rate, 22 key code, 23 fan level.
 */
bool domyosframes::decodeStatus(const QByteArray &frame, domyosstatus &out)
{
    if (frame.size() != statusLength)
        return false;
    out.inclineRaw = get16(frame, 2);
    out.incline = inclineFromRaw(out.inclineRaw);
    out.treadmillSpeed = at(frame, 7) / 10.0;
    out.speed = get16(frame, 6) / 10.0;
    out.cadence = at(frame, 9);
    out.calories = get16(frame, 10);
    out.distance = get16(frame, 12) / 10.0;
    out.resistance = static_cast<int8_t>(at(frame, 14));
    out.heart = at(frame, 18);
    out.key = at(frame, 22);
    out.fan = at(frame, 23);
    return true;
}

QByteArray domyosframes::statusFrame(const domyosstatus &s)
{
    QByteArray f(25, 0);
    f[0] = static_cast<char>(0xF0);
    f[1] = static_cast<char>(status);
    put16(f, 2, s.inclineRaw);
    put16(f, 6, static_cast<uint16_t>(std::lround(s.speed * 10)));
    f[9] = static_cast<char>(s.cadence);
    put16(f, 10, static_cast<uint16_t>(static_cast<int64_t>(s.calories)));
    put16(f, 12, static_cast<uint16_t>(static_cast<int64_t>(s.distance * 10)));
    f[14] = static_cast<char>(s.resistance);
    f[18] = static_cast<char>(s.heart);
    f[22] = static_cast<char>(s.key);
    f[23] = static_cast<char>(s.fan);
    return sealed(f);
}

int domyosframes::frameLength(uint8_t c)
{
    switch (c) {
    case poll:
    case startupC9:
    case startupA3:
    case startupA4:
    case startupA5:
    case startupAB:
        return 3;
    case startStop:
    case startupC4:
    case fan:
        return 4;
    case targets:
        return 23;
    case display:
    case display2:
        return 27;
    default:
        return 0;
    }
}

int16_t domyosframes::targetSpeedRaw(const QByteArray &frame)
{
    return frame.size() >= 6 ? static_cast<int16_t>(get16(frame, 4)) : int16_t(-1);
}

int16_t domyosframes::targetInclineRaw(const QByteArray &frame)
{
    return frame.size() >= 15 ? static_cast<int16_t>(get16(frame, 13)) : int16_t(-1);
}

int8_t domyosframes::targetResistance(const QByteArray &frame)
{
    return frame.size() >= 11 ? static_cast<int8_t>(at(frame, 10)) : int8_t(-1);
}

QString domyosframes::hex(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex(' '));
}
