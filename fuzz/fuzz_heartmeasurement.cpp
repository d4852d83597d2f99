// A chest strap's Heart Rate Measurement, parsed as the strap's link parses every notification:
// any bytes give a reading that matches the flags, and what the device model takes of it.
#include "fuzzsupport.h"
#include "heartmeasurement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray n = fuzzsupport::bytes(data, size);
    const heartmeasurement::reading r = heartmeasurement::parse(n);
    if (n.isEmpty()) {
        FUZZ_CHECK(!r.valid && !r.usable());
        return 0;
    }
    const uint8_t flags = uint8_t(n.at(0));
    const bool wide = flags & 0x01;
    const int needed = 1 + (wide ? 2 : 1) + ((flags & 0x08) ? 2 : 0);
    FUZZ_CHECK(r.valid == (n.size() >= needed));
    if (!r.valid) {
        FUZZ_CHECK(!r.usable() && r.bpm == 0 && r.energyKj == 0);
        return 0;
    }
    const auto u8 = [&](int i) { return uint8_t(n.at(i)); };
    FUZZ_CHECK(r.flags == flags);
    FUZZ_CHECK(r.bpm == (wide ? (u8(1) | u8(2) << 8) : u8(1)));
    FUZZ_CHECK(r.bpm8() == (r.bpm > 255 ? 255 : r.bpm));
    // A strap that says it has no contact never gives a value.
    if ((flags & 0x06) == 0x04)
        FUZZ_CHECK(!r.usable());
    FUZZ_CHECK(r.usable() == (r.bpm > 0 && (flags & 0x06) != 0x04));
    FUZZ_CHECK(r.hasEnergy == bool(flags & 0x08));

    // What the simulated strap sends for this value reads back the same.
    const auto status = !r.contactSupported ? heartmeasurement::contact::NotSupported
                        : r.contactDetected ? heartmeasurement::contact::Detected
                                            : heartmeasurement::contact::Lost;
    const heartmeasurement::reading again = heartmeasurement::parse(heartmeasurement::encode(r.bpm, true, status));
    FUZZ_CHECK(again.valid && again.bpm == r.bpm && again.usable() == r.usable());
    return 0;
}
