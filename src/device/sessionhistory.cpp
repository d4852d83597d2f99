#include "sessionhistory.h"

#include <cmath>

namespace {
// The mean of a and b weighted by their counts; a value of no weight plays no part, whatever it is.
double weighted(double a, int na, double b, int nb)
{
    if (nb == 0)
        return na == 0 ? 0 : a;
    if (na == 0)
        return b;
    return (a * na + b * nb) / (na + nb);
}

double weightedOrNone(double a, int na, double b, int nb)
{
    return na + nb == 0 ? std::numeric_limits<double>::quiet_NaN() : weighted(a, na, b, nb);
}
} // namespace

sessionhistory::bucket sessionhistory::bucket::of(const SessionLine &s)
{
    bucket b;
    b.mean = s;
    b.samples = 1;
    b.paces = s.pace > 0 ? 1 : 0;
    b.targetSpeeds = std::isnan(s.targetSpeed) ? 0 : 1;
    b.targetInclinations = std::isnan(s.targetInclination) ? 0 : 1;
    return b;
}

void sessionhistory::bucket::add(const bucket &o)
{
    if (o.samples == 0)
        return;
    if (samples == 0) {
        *this = o;
        return;
    }
    const int n = samples;
    const int m = o.samples;
    SessionLine &a = mean;
    const SessionLine &b = o.mean;
    a.speed = weighted(a.speed, n, b.speed, m);
    a.inclination = weighted(a.inclination, n, b.inclination, m);
    // A distance only grows: the run's last one is where it ended.
    a.distance = b.distance;
    a.watt = uint16_t(std::lround(weighted(a.watt, n, b.watt, m)));
    a.resistance = int8_t(std::lround(weighted(a.resistance, n, b.resistance, m)));
    a.heart = uint8_t(std::lround(weighted(a.heart, n, b.heart, m)));
    a.pace = paces + o.paces == 0 ? 0 : weighted(a.pace, paces, b.pace, o.paces);
    a.timeMs = qint64(std::llround(weighted(double(a.timeMs), n, double(b.timeMs), m)));
    a.targetSpeed = weightedOrNone(a.targetSpeed, targetSpeeds, b.targetSpeed, o.targetSpeeds);
    a.targetInclination =
        weightedOrNone(a.targetInclination, targetInclinations, b.targetInclination, o.targetInclinations);
    samples += m;
    paces += o.paces;
    targetSpeeds += o.targetSpeeds;
    targetInclinations += o.targetInclinations;
}

void sessionhistory::append(const SessionLine &sample)
{
    if (count == 0)
        start = sample.timeMs;
    ++count;
    recent.push_back(sample);
    if (recent.size() <= size_t(recentLimit))
        return;
    summarise(recent.front());
    recent.pop_front();
}

void sessionhistory::summarise(const SessionLine &s)
{
    open.add(bucket::of(s));
    if (open.samples < width)
        return;
    summary.append(open);
    open = bucket();
    if (summary.size() < summaryLimit)
        return;
    // Full: every two points become one, and from now on a point takes twice the samples.
    QVector<bucket> merged;
    merged.reserve(summaryLimit);
    for (int i = 0; i + 1 < summary.size(); i += 2) {
        bucket b = summary.at(i);
        b.add(summary.at(i + 1));
        merged.append(b);
    }
    if (summary.size() % 2)
        open = summary.last();
    summary = merged;
    width *= 2;
}

void sessionhistory::clear()
{
    *this = sessionhistory();
}

QVector<SessionLine> sessionhistory::points() const
{
    QVector<SessionLine> all;
    all.reserve(summary.size() + 1 + int(recent.size()));
    for (const bucket &b : summary)
        all.append(b.mean);
    if (open.samples)
        all.append(open.mean);
    for (const SessionLine &s : recent)
        all.append(s);
    return all;
}
