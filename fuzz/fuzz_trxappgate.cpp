// TRX AppGate status notifications, decoded as the driver decodes each notification.
#include "fuzzsupport.h"
#include "trxappgateframes.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray frame = fuzzsupport::bytes(data, size);
    trxappgateframes::status s;
    s.elapsedSeconds = -7;
    s.distanceKm = -7;
    s.caloriesKcal = -7;
    s.speedKmh = -7;
    s.inclinationPercent = -7;
    const bool ok = trxappgateframes::decodeStatus(frame, s);
    FUZZ_CHECK(ok == (frame.size() == trxappgateframes::statusLength));
    if (!ok) {
        // Untouched.
        FUZZ_CHECK(s.elapsedSeconds == -7 && s.distanceKm == -7 && s.caloriesKcal == -7 && s.speedKmh == -7 &&
                   s.inclinationPercent == -7);
        return 0;
    }
    // Every value byte carries its value plus one; a zero byte reads as 0, never as -1.
    FUZZ_CHECK(s.elapsedSeconds >= 0 && s.elapsedSeconds <= 254 + 60 * 254);
    FUZZ_CHECK(s.distanceKm >= 0 && s.distanceKm <= 655.35);
    FUZZ_CHECK(s.caloriesKcal >= 0 && s.caloriesKcal <= 65535);
    FUZZ_CHECK(s.speedKmh >= 0 && s.speedKmh <= 6553.5);
    FUZZ_CHECK(s.inclinationPercent >= 0 && s.inclinationPercent <= 254);
    const int b14 = uint8_t(frame.at(14));
    FUZZ_CHECK(s.inclinationPercent == (b14 > 0 ? b14 - 1 : 0));
    FUZZ_CHECK(std::isfinite(s.distanceKm) && std::isfinite(s.speedKmh));
    return 0;
}
