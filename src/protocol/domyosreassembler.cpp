#include "domyosreassembler.h"

namespace {
bool startsWith(const QByteArray &b, unsigned char first, unsigned char second)
{
    return b.size() >= 2 && static_cast<unsigned char>(b.at(0)) == first &&
           static_cast<unsigned char>(b.at(1)) == second;
}
} // namespace

domyosreassembler::result domyosreassembler::take(QByteArray &lastPacket, bool &awaitingTail, const QByteArray &value)
{
    result r;
    if (!lastPacket.isEmpty() && lastPacket == value) {
        r.what = kind::duplicate;
        return r;
    }
    QByteArray v = value;
    const bool statusHead = lastPacket.size() == 20 && startsWith(lastPacket, 0xF0, 0xBC);
    const bool otherHead = lastPacket.size() == 20 && startsWith(lastPacket, 0xF0, 0xDB);
    if ((statusHead && v.size() == 6) || (otherHead && v.size() == 7)) {
        r.joined = true;
        v = lastPacket + v;
    }
    // Whatever came is not the awaited tail, or completed it: either way nothing is pending now.
    // Without this a lost tail would stop the polling for good, since nothing is sent meanwhile.
    awaitingTail = false;
    lastPacket = v;
    r.frame = v;
    if (v.size() == 26) {
        r.what = kind::status;
        return r;
    }
    if (v.size() == 20 && (startsWith(v, 0xF0, 0xBC) || startsWith(v, 0xF0, 0xDB))) {
        awaitingTail = true;
        r.what = kind::fragment;
        return r;
    }
    r.what = kind::ignored;
    return r;
}
