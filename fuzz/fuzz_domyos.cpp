// Domyos notifications as both drivers take them: a sequence of notifications goes through the
// treadmill's reassembly, and every 26-byte frame (joined or not) is decoded as the treadmill and
// the bike read it. The simulated machines' readers of the bridge's target frames see each
// notification too.
//
// Input: notifications, each a length byte (taken modulo 33, so that 6, 7, 20 and 26 are all
// common) followed by up to that many bytes.
#include "domyosframes.h"
#include "domyosreassembler.h"
#include "fuzzsupport.h"

#include <cmath>

namespace {
bool startsWith(const QByteArray &b, uint8_t first, uint8_t second)
{
    return b.size() >= 2 && uint8_t(b.at(0)) == first && uint8_t(b.at(1)) == second;
}

void decodeStatus(const QByteArray &frame)
{
    domyosstatus s;
    const bool ok = domyosframes::decodeStatus(frame, s);
    FUZZ_CHECK(ok == (frame.size() == domyosframes::statusLength));
    if (!ok)
        return;
    const auto u8 = [&](int i) { return uint8_t(frame.at(i)); };
    const auto u16 = [&](int i) { return uint16_t(u8(i) << 8 | u8(i + 1)); };
    FUZZ_CHECK(s.inclineRaw == u16(2));
    FUZZ_CHECK(std::isfinite(s.incline) && s.incline >= 0 && s.incline <= 900);
    FUZZ_CHECK(s.treadmillSpeed == u8(7) / 10.0);
    FUZZ_CHECK(s.speed == u16(6) / 10.0);
    FUZZ_CHECK(s.cadence == u8(9));
    FUZZ_CHECK(s.calories == u16(10));
    FUZZ_CHECK(s.distance == u16(12) / 10.0);
    FUZZ_CHECK(s.resistance == int8_t(u8(14)));
    FUZZ_CHECK(s.heart == u8(18) && s.key == u8(22) && s.fan == u8(23));
}

void machineSide(const QByteArray &frame)
{
    // What a simulated machine makes of a frame from the bridge; never read past the frame.
    if (!frame.isEmpty())
        domyosframes::frameLength(uint8_t(frame.at(0)));
    domyosframes::targetSpeedRaw(frame);
    domyosframes::targetInclineRaw(frame);
    domyosframes::targetResistance(frame);
    domyosframes::checksumValid(frame);
    FUZZ_CHECK(domyosframes::hex(frame).size() == (frame.isEmpty() ? 0 : frame.size() * 3 - 1));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray lastPacket;
    bool awaitingTail = false;
    size_t at = 0;
    while (at < size) {
        const size_t want = data[at++] % 33;
        const size_t n = want < size - at ? want : size - at;
        const QByteArray value = fuzzsupport::bytes(data + at, n);
        at += n;

        const QByteArray before = lastPacket;
        const bool awaitingBefore = awaitingTail;
        const domyosreassembler::result r = domyosreassembler::take(lastPacket, awaitingTail, value);
        machineSide(value);

        if (!before.isEmpty() && before == value) {
            FUZZ_CHECK(r.what == domyosreassembler::kind::duplicate);
            FUZZ_CHECK(lastPacket == before && awaitingTail == awaitingBefore);
            continue;
        }
        FUZZ_CHECK(r.what != domyosreassembler::kind::duplicate);
        const bool joins = before.size() == 20 && ((startsWith(before, 0xF0, 0xBC) && value.size() == 6) ||
                                                   (startsWith(before, 0xF0, 0xDB) && value.size() == 7));
        FUZZ_CHECK(r.joined == joins);
        FUZZ_CHECK(r.frame == (joins ? before + value : value));
        FUZZ_CHECK(lastPacket == r.frame);
        const bool isStatus = r.frame.size() == domyosframes::statusLength;
        const bool isFragment =
            r.frame.size() == 20 && (startsWith(r.frame, 0xF0, 0xBC) || startsWith(r.frame, 0xF0, 0xDB));
        FUZZ_CHECK((r.what == domyosreassembler::kind::status) == isStatus);
        FUZZ_CHECK((r.what == domyosreassembler::kind::fragment) == isFragment);
        FUZZ_CHECK(awaitingTail == isFragment);
        // The treadmill decodes what the reassembly calls a status frame, the bike every
        // 26-byte notification as it came.
        decodeStatus(r.frame);
        if (r.frame != value)
            decodeStatus(value);
    }
    return 0;
}
