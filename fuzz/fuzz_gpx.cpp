// GPX tracks as the user interfaces open them: the bytes (grown, when they ask to be, past the
// reader's limits) become a file that gpx reads and cuts into one-minute segments, which become
// force-speed rows for the treadmill. A file past a limit gives no points and a reason; what
// loads is a program the machines take, its slopes held into their range.
#include "fuzzsupport.h"
#include "gpx.h"
#include "programfile.h"
#include "requestlimits.h"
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
    const QByteArray doc = fuzzsupport::grown(data, size);
    const QString name = fuzzsupport::scratchFile(reinterpret_cast<const uint8_t *>(doc.constData()),
                                                  size_t(doc.size()), QStringLiteral("gpx"));
    gpx track;
    const QList<gpx_altitude_point_for_treadmill> segments = track.open(name);
    const int points = track.points.size();
    FUZZ_CHECK(track.error.isEmpty() || points == 0);
    FUZZ_CHECK(points <= gpx::maxPoints);
    FUZZ_CHECK(segments.size() == (points > 0 ? (points - 1) / 60 : 0));
    for (const gpx_point &p : track.points) {
        const QGeoCoordinate &c = p.coordinate;
        // Coordinates that do not read are 0 or left out, never infinite.
        FUZZ_CHECK(!std::isinf(c.latitude()) && !std::isinf(c.longitude()) && !std::isinf(c.altitude()));
    }
    bool possible = true;
    for (const gpx_altitude_point_for_treadmill &s : segments) {
        FUZZ_CHECK(s.seconds == 60);
        FUZZ_CHECK(std::isfinite(s.speed) && s.speed >= 0);
        FUZZ_CHECK(std::isfinite(s.inclination));
        possible = possible && requestlimits::speedPossible(double(s.speed));
    }

    // The program the user interfaces make of the same file: refused for a limit or a minute
    // faster than a belt, else one row a minute with its slope held into the machines' range.
    QString error;
    const std::unique_ptr<trainprogram> program(trainprogram::open(name, nullptr, &error));
    FUZZ_CHECK(bool(program) == error.isEmpty());
    FUZZ_CHECK(bool(program) == (track.error.isEmpty() && possible));
    if (!program)
        return 0;
    FUZZ_CHECK(program->rows.size() == segments.size());
    for (int i = 0; i < segments.size(); ++i) {
        const trainrow &r = program->rows.at(i);
        FUZZ_CHECK(r.forcespeed && r.seconds() == 60);
        FUZZ_CHECK(r.speed == double(segments.at(i).speed));
        FUZZ_CHECK(requestlimits::inclinePossible(r.inclination));
        FUZZ_CHECK(requestlimits::inclinePossible(double(segments.at(i).inclination))
                       ? r.inclination == double(segments.at(i).inclination)
                       : r.inclination == (segments.at(i).inclination < 0 ? requestlimits::machineMinIncline
                                                                          : requestlimits::machineMaxIncline));
    }
    fuzzsupport::checkTreadmillTargets(program->rows);
    return 0;
}
