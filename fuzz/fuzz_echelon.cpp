// Echelon Connect Sport status notifications, decoded as the driver decodes them, and what the
// driver derives from each: the console time it logs, the speed, the power and the crank count.
#include "echelonframes.h"
#include "fuzzsupport.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray n = fuzzsupport::bytes(data, size);
    echelonframes::status s;
    s.elapsedSeconds = 0xBEEF;
    s.distanceHundredths = 0xBEEF;
    s.cadence = 0xBE;
    const bool ok = echelonframes::decodeStatus(n, s);
    FUZZ_CHECK(ok == (n.size() == echelonframes::statusLength));
    if (!ok) {
        FUZZ_CHECK(s.elapsedSeconds == 0xBEEF && s.distanceHundredths == 0xBEEF && s.cadence == 0xBE);
        return 0;
    }
    const auto u8 = [&](int i) { return uint8_t(n.at(i)); };
    FUZZ_CHECK(s.elapsedSeconds == (u8(3) << 8 | u8(4)));
    FUZZ_CHECK(s.distanceHundredths == (u8(7) << 8 | u8(8)));
    FUZZ_CHECK(s.cadence == u8(10));

    // The bike's own frame for these values reads back the same.
    echelonframes::status again;
    FUZZ_CHECK(echelonframes::decodeStatus(echelonframes::encodeStatus(s), again));
    FUZZ_CHECK(again.elapsedSeconds == s.elapsedSeconds && again.distanceHundredths == s.distanceHundredths &&
               again.cadence == s.cadence);

    const QString time = echelonframes::consoleTime(s.elapsedSeconds);
    FUZZ_CHECK(s.elapsedSeconds >= 3600 ? time.isEmpty() : time.size() == 8);

    const double speed = echelonframes::speedFromCadence(s.cadence);
    FUZZ_CHECK(std::isfinite(speed) && speed >= 0 && speed < 100);
    // The driver's resistance is 0 in practice; any level a request could leave must stay defined.
    for (int8_t r : {int8_t(0), int8_t(1), int8_t(15), int8_t(-128), int8_t(127)}) {
        const uint16_t w = echelonframes::watts(s.cadence, r);
        FUZZ_CHECK(s.cadence != 0 || w == 0);
    }
    echelonframes::crank c;
    c.revolutions = 65535.5;
    const int64_t ms = int64_t(s.distanceHundredths) * 1000;
    echelonframes::integrate(c, s.cadence, ms);
    FUZZ_CHECK(std::isfinite(c.revolutions) && c.revolutions >= 65535.5);
    const double wrapped = echelonframes::wrapRevolutions(c.revolutions);
    FUZZ_CHECK(wrapped >= 0 && wrapped < 65536.0);
    return 0;
}
