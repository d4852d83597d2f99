// A Cycling Power Measurement or a CSC Measurement (the first byte chooses), read as the sensor
// driver reads every notification: any bytes give a measurement only when the flags' fields are
// all there, with the values at their places, and what a sensor writes for them reads back.
#include "cyclingdata.h"
#include "fuzzsupport.h"

namespace {
quint32 le(const QByteArray &b, int at, int size)
{
    quint32 v = 0;
    for (int i = 0; i < size; ++i)
        v |= quint32(quint8(b.at(at + i))) << (8 * i);
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool power = data[0] & 1;
    const QByteArray n = fuzzsupport::bytes(data + 1, size - 1);
    const cyclingdata::measurement m = power ? cyclingdata::decodePower(n) : cyclingdata::decodeCsc(n);

    int needed = 0, wheelAt = -1, crankAt = -1;
    quint32 flags = 0;
    if (power) {
        flags = n.size() >= 2 ? le(n, 0, 2) : 0;
        needed = 4;
        const int before[] = {0x01, 1, 0x04, 2};
        for (int i = 0; i < 4; i += 2)
            if (flags & quint32(before[i]))
                needed += before[i + 1];
        if (flags & 0x10) {
            wheelAt = needed;
            needed += 6;
        }
        if (flags & 0x20) {
            crankAt = needed;
            needed += 4;
        }
        const int after[] = {0x40, 4, 0x80, 4, 0x100, 3, 0x200, 2, 0x400, 2, 0x800, 2};
        for (int i = 0; i < 12; i += 2)
            if (flags & quint32(after[i]))
                needed += after[i + 1];
    } else {
        flags = n.isEmpty() ? 0 : quint8(n.at(0));
        needed = 1;
        if (flags & 0x01) {
            wheelAt = needed;
            needed += 6;
        }
        if (flags & 0x02) {
            crankAt = needed;
            needed += 4;
        }
    }
    FUZZ_CHECK(m.valid == (n.size() >= needed));
    if (!m.valid) {
        FUZZ_CHECK(!m.power && !m.wheel && !m.crank);
        return 0;
    }
    FUZZ_CHECK(bool(m.power) == power);
    if (power)
        FUZZ_CHECK(*m.power == int(qint16(quint16(le(n, 2, 2)))));
    FUZZ_CHECK(bool(m.wheel) == (wheelAt >= 0));
    FUZZ_CHECK(bool(m.crank) == (crankAt >= 0));
    if (m.wheel)
        FUZZ_CHECK(m.wheel->count == le(n, wheelAt, 4) && m.wheel->eventTime == le(n, wheelAt + 4, 2));
    if (m.crank) {
        FUZZ_CHECK(m.crank->count == le(n, crankAt, 2) && m.crank->eventTime == le(n, crankAt + 2, 2));
        // A rate from any two readings is a number of turns a minute, never negative.
        cyclingdata::revolutions later = *m.crank;
        later.count += 1;
        later.eventTime = quint16(later.eventTime + 1 + (m.wheel ? m.wheel->eventTime % 65535 : 0));
        const std::optional<double> rpm = cyclingdata::rate(*m.crank, later, 16, 1024);
        FUZZ_CHECK(rpm && *rpm > 0);
    }

    // What a sensor writes for these values reads back the same.
    const QByteArray again =
        power ? cyclingdata::encodePower(*m.power, m.crank, m.wheel) : cyclingdata::encodeCsc(m.wheel, m.crank);
    const cyclingdata::measurement back = power ? cyclingdata::decodePower(again) : cyclingdata::decodeCsc(again);
    FUZZ_CHECK(back.valid && back.power == m.power && bool(back.wheel) == bool(m.wheel) &&
               bool(back.crank) == bool(m.crank));
    if (m.wheel)
        FUZZ_CHECK(back.wheel->count == m.wheel->count && back.wheel->eventTime == m.wheel->eventTime);
    if (m.crank)
        FUZZ_CHECK(back.crank->count == m.crank->count && back.crank->eventTime == m.crank->eventTime);
    const double v = cyclingdata::speedFromPower(*(power ? m.power : std::optional<int>(0)));
    FUZZ_CHECK(v >= 0 && v < 150);
    return 0;
}
