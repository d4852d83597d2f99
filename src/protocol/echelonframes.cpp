#include "echelonframes.h"

#include <QTime>

#include <cmath>

namespace {
QByteArray sealed(std::initializer_list<uint8_t> bytes)
{
    QByteArray f;
    for (uint8_t b : bytes)
        f.append(static_cast<char>(b));
    f.append(static_cast<char>(echelonframes::checksum(f)));
    return f;
}

uint16_t be16(const QByteArray &f, int i)
{
    return static_cast<uint16_t>((static_cast<uint8_t>(f.at(i)) << 8) | static_cast<uint8_t>(f.at(i + 1)));
}
} // namespace

QBluetoothUuid echelonframes::serviceUuid()
{
    return QBluetoothUuid(QStringLiteral("0bf669f1-45f2-11e7-9598-0800200c9a66"));
}

QBluetoothUuid echelonframes::writeUuid()
{
    return QBluetoothUuid(QStringLiteral("0bf669f2-45f2-11e7-9598-0800200c9a66"));
}

QBluetoothUuid echelonframes::notify1Uuid()
{
    return QBluetoothUuid(QStringLiteral("0bf669f3-45f2-11e7-9598-0800200c9a66"));
}

QBluetoothUuid echelonframes::notify2Uuid()
{
    return QBluetoothUuid(QStringLiteral("0bf669f4-45f2-11e7-9598-0800200c9a66"));
}

uint8_t echelonframes::checksum(const QByteArray &bytes)
{
    unsigned sum = 0;
    for (char c : bytes)
        sum += static_cast<uint8_t>(c);
    return static_cast<uint8_t>(sum & 0xFF);
}

QByteArray echelonframes::poll(uint8_t counter)
{
    return sealed({0xF0, 0xA0, 0x01, counter});
}

uint8_t echelonframes::nextCounter(uint8_t counter)
{
    return counter >= 255 ? 1 : static_cast<uint8_t>(counter + 1);
}

QByteArray echelonframes::startupA()
{
    return sealed({0xF0, 0xA1, 0x00});
}

QByteArray echelonframes::startupB()
{
    return sealed({0xF0, 0xA3, 0x00});
}

QByteArray echelonframes::startupC()
{
    return sealed({0xF0, 0xB0, 0x01, 0x01});
}

QList<QByteArray> echelonframes::startup()
{
    return {startupA(), startupA(), startupA(), startupA(), startupB(), startupA(), startupC()};
}

bool echelonframes::decodeStatus(const QByteArray &n, status &out)
{
    if (n.size() != statusLength)
        return false;
    out.elapsedSeconds = be16(n, 3);
    out.distanceHundredths = be16(n, 7);
    out.cadence = static_cast<uint8_t>(n.at(10));
    return true;
}

QByteArray echelonframes::encodeStatus(const status &v)
{
    // Bytes the bridge does not read carry a header, the frame length and a checksum.
    QByteArray f(statusLength - 1, char(0));
    f[0] = char(0xF0);
    f[1] = char(0xD1);
    f[2] = char(statusLength - 4);
    f[3] = char(v.elapsedSeconds >> 8);
    f[4] = char(v.elapsedSeconds & 0xFF);
    f[7] = char(v.distanceHundredths >> 8);
    f[8] = char(v.distanceHundredths & 0xFF);
    f[10] = char(v.cadence);
    f.append(static_cast<char>(checksum(f)));
    return f;
}

double echelonframes::speedFromCadence(uint8_t cadence)
{
    return cadence * kmhPerRpm;
}

uint16_t echelonframes::watts(uint8_t cadence, int8_t resistance)
{
    if (cadence == 0)
        return 0;
    const double k = cadence >= 90 ? 0.088 : 0.095;
    const double w = 3.59 * std::exp(0.0217 * cadence) * std::exp(k * resistance);
    if (!(w > 0))
        return 0;
    return w >= 65535.0 ? uint16_t(65535) : static_cast<uint16_t>(w);
}

double echelonframes::kcal(double watts, int64_t ms)
{
    if (!(watts > 0) || ms <= 0)
        return 0;
    return watts * (ms / 1000.0) / 4184.0 / grossEfficiency;
}

int8_t echelonframes::limitResistance(int8_t requested)
{
    if (requested > 15)
        return 15;
    if (requested == 0)
        return 1;
    return requested;
}

QString echelonframes::consoleTime(uint16_t seconds)
{
    return QTime(0, seconds / 60, seconds % 60).toString(QStringLiteral("HH:mm:ss"));
}

void echelonframes::integrate(crank &c, uint8_t cadence, int64_t ms)
{
    if (ms < 0)
        ms = 0;
    c.revolutions += cadence / 60000.0 * static_cast<double>(ms);
    c.eventTime = static_cast<uint16_t>(c.eventTime + static_cast<uint16_t>(static_cast<int64_t>(ms * 1.024) & 0xFFFF));
}

bool echelonframes::completedRevolution(double integrated, double published)
{
    return std::floor(integrated) > std::floor(published);
}

double echelonframes::wrapRevolutions(double revolutions)
{
    return std::fmod(revolutions, 65536.0);
}
