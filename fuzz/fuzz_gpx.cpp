// GPX tracks as the user interfaces open them: the bytes become a file that gpx reads and cuts
// into one-minute segments, which become force-speed program rows.
#include "fuzzsupport.h"
#include "gpx.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = fuzzsupport::scratchFile(data, size, QStringLiteral("gpx"));
    gpx track;
    const QList<gpx_altitude_point_for_treadmill> segments = track.open(name);
    const int points = track.points.size();
    FUZZ_CHECK(segments.size() == (points > 0 ? (points - 1) / 60 : 0));
    for (const gpx_point &p : track.points) {
        const QGeoCoordinate &c = p.coordinate;
        // Coordinates that do not read are 0 or left out, never infinite.
        FUZZ_CHECK(!std::isinf(c.latitude()) && !std::isinf(c.longitude()) && !std::isinf(c.altitude()));
    }
    for (const gpx_altitude_point_for_treadmill &s : segments) {
        FUZZ_CHECK(s.seconds == 60);
        FUZZ_CHECK(std::isfinite(s.speed) && s.speed >= 0);
        FUZZ_CHECK(std::isfinite(s.inclination));
    }
    return 0;
}
