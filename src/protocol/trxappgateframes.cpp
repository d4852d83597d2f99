/*
 * Builds the frames sent to the treadmill and translates its status frame both ways. The poll and
 * start-up frames are written out with their checksum in place, while encodeStatus() fills its
 * bytes first and has sealed() append the sum. The small helpers hold the plus-one coding:
 * single(), pair256() and pair100() take it off, plusOne() puts it on.
 */
#include "trxappgateframes.h"

#include <cmath>

namespace {
QByteArray frame(std::initializer_list<uint8_t> bytes)
{
    QByteArray f;
    for (uint8_t b : bytes)
        f.append(static_cast<char>(b));
    return f;
}

// Must be the last step on a frame: a byte changed afterwards would no longer match the sum.
QByteArray sealed(QByteArray f)
{
    f.append(static_cast<char>(trxappgateframes::checksum(f)));
    return f;
}

int byteAt(const QByteArray &f, int i)
{
    return static_cast<uint8_t>(f.at(i));
}

// A single value byte: the value plus one, a zero byte reads as 0 too.
int single(const QByteArray &f, int i)
{
    const int b = byteAt(f, i);
    return b > 0 ? b - 1 : 0;
}

int pair256(const QByteArray &f, int i)
{
    // The mask keeps the result from going negative: two zero bytes give -257, which becomes
    // 65279.
    return ((byteAt(f, i) - 1) * 256 + (byteAt(f, i + 1) - 1)) & 0xFFFF;
}

int pair100(const QByteArray &f, int i)
{
    // 12.3 km/h is 123 tenths, sent as the digits 1 and 23 in the bytes 2 and 24; here 1 * 100 +
    // 23 gives 123 again.
    return ((byteAt(f, i) - 1) * 100 + (byteAt(f, i + 1) - 1)) & 0xFFFF;
}

int wholeNonNegative(double v, int limit)
{
    // Written as a negated comparison so that NaN ends up as 0 too.
    if (!(v > 0))
        return 0;
    // The small addend makes up for binary fractions: 0.29 km * 100.0 lies just under 29 and would
    // otherwise be floored to 28.
    const double r = std::floor(v + 1e-9);
    return r > limit ? limit : static_cast<int>(r);
}

char plusOne(int v)
{
    return static_cast<char>((v + 1) & 0xFF);
}
} // namespace

QBluetoothUuid trxappgateframes::serviceUuid()
{
    return QBluetoothUuid(QStringLiteral("0000fff0-0000-1000-8000-00805f9b34fb"));
}

QBluetoothUuid trxappgateframes::writeUuid()
{
    return QBluetoothUuid(QStringLiteral("0000fff2-0000-1000-8000-00805f9b34fb"));
}

QBluetoothUuid trxappgateframes::notifyUuid()
{
    return QBluetoothUuid(QStringLiteral("0000fff1-0000-1000-8000-00805f9b34fb"));
}

uint8_t trxappgateframes::checksum(const QByteArray &bytes)
{
    // For F0 A0 01 01 the sum is 0x192, so the checksum is 0x92. The cast to unsigned matters
    // where char is signed, as F0 would count as -16.
    unsigned sum = 0;
    for (char c : bytes)
        sum += static_cast<uint8_t>(c);
    return static_cast<uint8_t>(sum & 0xFF);
}

QByteArray trxappgateframes::poll()
{
    return frame({0xF0, 0xA2, 0x01, 0xD3, 0x66});
}

QList<QByteArray> trxappgateframes::startup()
{
    // The third and fifth frames are equal, so the list must be sent by position and not be
    // stripped of repeats.
    return {
        frame({0xF0, 0xA0, 0x01, 0x01, 0x92}),
        frame({0xF0, 0xA5, 0x01, 0xD3, 0x04, 0x6D}),
        frame({0xF0, 0xA0, 0x01, 0xD3, 0x64}),
        frame({0xF0, 0xA1, 0x01, 0xD3, 0x65}),
        frame({0xF0, 0xA0, 0x01, 0xD3, 0x64}),
        frame({0xF0, 0xA3, 0x01, 0xD3, 0x01, 0x15, 0x01, 0x02, 0x51, 0x01, 0x51, 0x23}),
        frame({0xF0, 0xA4, 0x01, 0xD3, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x73}),
        frame({0xF0, 0xAF, 0x01, 0xD3, 0x02, 0x75}),
    };
}

bool trxappgateframes::decodeStatus(const QByteArray &f, status &out)
{
    if (f.size() != statusLength)
        return false;
    status s;
    // Bytes 31 and 3 mean 30 seconds and 2 minutes, 150 seconds in all.
    s.elapsedSeconds = single(f, 4) + 60 * single(f, 5);
    s.distanceKm = pair256(f, 6) / 100.0;
    s.caloriesKcal = pair256(f, 8);
    s.speedKmh = pair100(f, 12) / 10.0;
    s.inclinationPercent = single(f, 14);
    out = s;
    return true;
}

QByteArray trxappgateframes::encodeStatus(const status &v)
{
    // One byte short, because sealed() adds the last one. The filler 0x01 stands for the value 0,
    // so bytes not set below carry zero.
    QByteArray f(statusLength - 1, char(0x01));
    f[0] = char(0xF0);
    f[1] = char(0xB2);
    f[2] = char(0x01);
    f[3] = char(0xD3);
    // The limit keeps the minutes at 254 or less, the largest value whose plus-one form still fits
    // a byte.
    const int elapsed = wholeNonNegative(v.elapsedSeconds, 60 * 254 + 59);
    f[4] = plusOne(elapsed % 60);
    f[5] = plusOne(elapsed / 60);
    const int distance = wholeNonNegative(v.distanceKm * 100.0, 0xFFFF);
    f[6] = plusOne(distance >> 8);
    f[7] = plusOne(distance & 0xFF);
    const int kcal = wholeNonNegative(v.caloriesKcal, 0xFFFF);
    f[8] = plusOne(kcal >> 8);
    f[9] = plusOne(kcal & 0xFF);
    const int tenths = v.speedKmh > 0 ? static_cast<int>(std::lround(v.speedKmh * 10.0)) : 0;
    // Capped at 25499 so that the upper digit stays at 254 and goes out as 255 instead of wrapping
    // to 0.
    const int speed = tenths > 254 * 100 + 99 ? 254 * 100 + 99 : tenths;
    f[12] = plusOne(speed / 100);
    f[13] = plusOne(speed % 100);
    f[14] = plusOne(v.inclinationPercent > 0 ? static_cast<int>(std::lround(v.inclinationPercent)) % 255 : 0);
    return sealed(f);
}
