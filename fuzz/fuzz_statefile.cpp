// "status.xml" as a start reads it: whatever the bytes, what comes out is nothing or values a
// belt takes, held to the user's limits; a large or deep file is refused unread, and no document
// that fails to parse gives anything.
#include "fuzzsupport.h"
#include "requestlimits.h"
#include "statefile.h"

#include <cmath>

namespace {
// Limits below the machine's range, so holding to them is checked too.
requestlimits userLimits()
{
    requestlimits l;
    l.maxSpeed = 12;
    l.maxIncline = 5;
    return l;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzsupport::bytes(data, size);
    const statefile::reading r = statefile::parse(bytes, userLimits());
    if (bytes.size() > statefile::maxBytes)
        FUZZ_CHECK(!r.read);
    if (!r.read)
        FUZZ_CHECK(r.pairs.isEmpty());
    for (const statefile::pair &p : r.pairs) {
        if (p.hasSpeed)
            FUZZ_CHECK(std::isfinite(p.speed) && p.speed >= 0 && p.speed <= 12);
        if (p.hasInclination)
            FUZZ_CHECK(std::isfinite(p.inclination) && p.inclination >= 0 && p.inclination <= 5);
    }
    // A value is only ever dropped with a line that says so, and never floods the log.
    for (const QString &w : r.warnings)
        FUZZ_CHECK(w.startsWith(QStringLiteral("status.xml")) && w.size() < 200);
    return 0;
}
