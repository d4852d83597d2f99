#include "cyclingdata.h"

#include <cmath>

namespace {
// Reads little-endian fields off a value, never past its end.
struct reader
{
    const QByteArray &b;
    int at = 0;
    bool ok = true;
    quint32 take(int size)
    {
        if (!ok || at + size > b.size()) {
            ok = false;
            return 0;
        }
        quint32 v = 0;
        for (int i = 0; i < size; ++i)
            v |= quint32(quint8(b.at(at + i))) << (8 * i);
        at += size;
        return v;
    }
};

void put(QByteArray &out, quint32 v, int size)
{
    for (int i = 0; i < size; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}
} // namespace

cyclingdata::measurement cyclingdata::decodePower(const QByteArray &bytes)
{
    measurement m;
    reader r{bytes};
    const quint32 flags = r.take(2);
    m.power = int(qint16(quint16(r.take(2))));
    if (flags & 0x0001)
        r.take(1);
    if (flags & 0x0004)
        r.take(2);
    if (flags & 0x0010) {
        revolutions w;
        w.count = r.take(4);
        w.eventTime = quint16(r.take(2));
        m.wheel = w;
    }
    if (flags & 0x0020) {
        revolutions c;
        c.count = r.take(2);
        c.eventTime = quint16(r.take(2));
        m.crank = c;
    }
    // Forces, torques, angles, dead spots, energy: read past, so that a short value is not valid.
    const int rest[] = {0x0040, 4, 0x0080, 4, 0x0100, 3, 0x0200, 2, 0x0400, 2, 0x0800, 2};
    for (int i = 0; i < 12; i += 2)
        if (flags & quint32(rest[i]))
            r.take(rest[i + 1]);
    m.valid = r.ok;
    if (!m.valid)
        return measurement();
    return m;
}

QByteArray cyclingdata::encodePower(int watts, const std::optional<revolutions> &crank,
                                    const std::optional<revolutions> &wheel)
{
    quint16 flags = 0;
    if (wheel)
        flags |= 0x0010;
    if (crank)
        flags |= 0x0020;
    QByteArray out;
    put(out, flags, 2);
    put(out, quint16(qint16(qBound(-32768, watts, 32767))), 2);
    if (wheel) {
        put(out, wheel->count, 4);
        put(out, wheel->eventTime, 2);
    }
    if (crank) {
        put(out, crank->count & 0xffff, 2);
        put(out, crank->eventTime, 2);
    }
    return out;
}

cyclingdata::measurement cyclingdata::decodeCsc(const QByteArray &bytes)
{
    measurement m;
    reader r{bytes};
    const quint32 flags = r.take(1);
    if (flags & 0x01) {
        revolutions w;
        w.count = r.take(4);
        w.eventTime = quint16(r.take(2));
        m.wheel = w;
    }
    if (flags & 0x02) {
        revolutions c;
        c.count = r.take(2);
        c.eventTime = quint16(r.take(2));
        m.crank = c;
    }
    m.valid = r.ok;
    if (!m.valid)
        return measurement();
    return m;
}

QByteArray cyclingdata::encodeCsc(const std::optional<revolutions> &wheel, const std::optional<revolutions> &crank)
{
    QByteArray out(1, char((wheel ? 0x01 : 0) | (crank ? 0x02 : 0)));
    if (wheel) {
        put(out, wheel->count, 4);
        put(out, wheel->eventTime, 2);
    }
    if (crank) {
        put(out, crank->count & 0xffff, 2);
        put(out, crank->eventTime, 2);
    }
    return out;
}

std::optional<double> cyclingdata::rate(const revolutions &before, const revolutions &after, int countBits,
                                        int ticksPerSecond)
{
    const quint16 ticks = quint16(after.eventTime - before.eventTime);
    if (ticks == 0)
        return std::nullopt;
    const quint64 mask = countBits >= 32 ? 0xffffffffULL : ((quint64(1) << countBits) - 1);
    const quint64 turns = (quint64(after.count) - quint64(before.count)) & mask;
    return double(turns) * 60.0 * ticksPerSecond / ticks;
}

double cyclingdata::speedFromPower(double watts)
{
    if (!(watts > 0) || !std::isfinite(watts))
        return 0;
    const double rolling = 0.004 * 85 * 9.81;
    const double air = 0.5 * 1.226 * 0.4;
    // The power grows with the speed: halve the interval until it is within a millimetre a second.
    double low = 0, high = 40;
    while (high - low > 0.001) {
        const double v = (low + high) / 2;
        if (rolling * v + air * v * v * v < watts)
            low = v;
        else
            high = v;
    }
    return (low + high) / 2 * 3.6;
}
