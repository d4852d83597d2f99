// GPX tracks as the user interfaces open them: the bytes become a file that gpx reads and cuts
// into one-minute segments, which trainprogram turns into force-speed rows for the treadmill.
#include "fuzzsupport.h"
#include "gpx.h"
#include "trainprogram.h"

#include <memory>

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

    // The program the user interfaces make of the same file.
    const std::unique_ptr<trainprogram> program(trainprogram::open(name, nullptr));
    FUZZ_CHECK(program && program->rows.size() == segments.size());
    for (int i = 0; i < segments.size(); ++i) {
        const trainrow &r = program->rows.at(i);
        FUZZ_CHECK(r.forcespeed && r.seconds() == 60);
        FUZZ_CHECK(r.speed == double(segments.at(i).speed) && r.inclination == double(segments.at(i).inclination));
    }
    fuzzsupport::checkTreadmillTargets(program->rows);
    return 0;
}
