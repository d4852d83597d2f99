#include "gpx.h"

#include "xmlinput.h"

#include <cmath>

namespace {
// Text that is not a number, or is out of the float range, reads as 0.
double readFloat(const QString &text)
{
    bool ok = false;
    const float v = text.toFloat(&ok);
    return ok && std::isfinite(v) ? static_cast<double>(v) : 0.0;
}

float finiteOrZero(double v)
{
    const float f = static_cast<float>(v);
    return std::isfinite(f) ? f : 0.0f;
}

// Longer text in an ele or a time is no number and no date; kept short, a point's text cannot grow
// with the file.
const int maxText = 1024;

// A track point whose element is still open while the file is read.
struct openpoint
{
    int index = 0;
    int depth = 0;
    QString lat;
    QString lon;
    bool haveEle = false;
    bool haveTime = false;
    QString ele;
    QString time;
    // Depth of the ele or time child whose text is being collected, 0 when none.
    int eleDepth = 0;
    int timeDepth = 0;
};

void collect(QString &into, const QStringRef &text)
{
    if (into.size() <= maxText)
        into += text.left(maxText + 1 - into.size());
}

double readText(const QString &text)
{
    return text.size() > maxText ? 0.0 : readFloat(text);
}

struct readpoint
{
    gpx_point point;
    bool complete = false;
};

QList<gpx_point> readPoints(const QString &filename, QString &error, const std::atomic_bool *cancel)
{
    QList<gpx_point> result;
    // Streamed rather than built as a document: a day-long track stays cheap. Prefixes stay part
    // of the tag name, so gpx:trkpt is not a track point and an undeclared prefix is no error.
    xmlinput input(filename, {gpx::maxBytes, gpx::maxDepth, QStringLiteral("a GPX track"), false}, cancel);
    QList<readpoint> read;
    QList<openpoint> open;
    for (QXmlStreamReader::TokenType token = input.next();
         token != QXmlStreamReader::Invalid && token != QXmlStreamReader::EndDocument; token = input.next()) {
        QXmlStreamReader &stream = input.stream();
        const int depth = input.depth();
        switch (token) {
        case QXmlStreamReader::StartElement: {
            const QStringRef name = stream.qualifiedName();
            // Only the first ele and the first time that are direct children of a point count;
            // a direct child can only belong to the innermost open point.
            if (!open.isEmpty() && open.last().depth + 1 == depth) {
                openpoint &p = open.last();
                if (!p.haveEle && name == QLatin1String("ele")) {
                    p.haveEle = true;
                    p.eleDepth = depth;
                } else if (!p.haveTime && name == QLatin1String("time")) {
                    p.haveTime = true;
                    p.timeDepth = depth;
                }
            }
            if (name == QLatin1String("trkpt")) {
                if (read.size() >= gpx::maxPoints) {
                    input.refuse(input.limitText(QStringLiteral("more than ") + QString::number(gpx::maxPoints) +
                                                 QStringLiteral(" track points")));
                    break;
                }
                openpoint p;
                p.index = read.size();
                p.depth = depth;
                p.lat = stream.attributes().value(QLatin1String("lat")).left(maxText + 1).toString();
                p.lon = stream.attributes().value(QLatin1String("lon")).left(maxText + 1).toString();
                open.append(p);
                // Points keep the order of their start tags, nested ones included.
                read.append(readpoint());
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // All text inside the child counts, as an element's text does in a document.
            for (openpoint &p : open) {
                if (p.eleDepth)
                    collect(p.ele, stream.text());
                if (p.timeDepth)
                    collect(p.time, stream.text());
            }
            break;
        case QXmlStreamReader::EndElement: {
            // The depth of the element that ends is one more than where the reader now stands.
            const int ended = depth + 1;
            for (openpoint &p : open) {
                if (p.eleDepth == ended)
                    p.eleDepth = 0;
                if (p.timeDepth == ended)
                    p.timeDepth = 0;
            }
            if (!open.isEmpty() && open.last().depth == ended) {
                const openpoint p = open.takeLast();
                readpoint &r = read[p.index];
                r.point.coordinate = QGeoCoordinate(readText(p.lat), readText(p.lon), readText(p.ele));
                r.point.time =
                    p.time.size() > maxText ? QDateTime() : QDateTime::fromString(p.time.trimmed(), Qt::ISODate);
                r.complete = true;
            }
            break;
        }
        default:
            break;
        }
    }
    error = input.refusal();
    if (!error.isEmpty() || input.cancelled())
        return result;
    // A point cut off by an error or the end of a truncated file is left out: its altitude may
    // be half a number.
    for (const readpoint &r : qAsConst(read))
        if (r.complete)
            result.append(r.point);
    return result;
}
} // namespace

gpx::gpx(QObject *parent) : QObject(parent)
{}

QList<gpx_altitude_point_for_treadmill> gpx::open(QString filename, const std::atomic_bool *cancel)
{
    QString refusal;
    const QList<gpx_point> read = readPoints(filename, refusal, cancel);
    if (!refusal.isEmpty()) {
        error = refusal;
        return {};
    }
    points.append(read);

    QList<gpx_altitude_point_for_treadmill> segments;
    for (int i = 60; i < points.size(); i += 60) {
        const QGeoCoordinate &a = points.at(i - 60).coordinate;
        const QGeoCoordinate &b = points.at(i).coordinate;
        const double d = b.distanceTo(a);
        const double dz = b.altitude() - a.altitude();
        gpx_altitude_point_for_treadmill s;
        s.seconds = 60;
        s.speed = finiteOrZero(d / 1000.0 * 60.0);
        // Two ends at the same place (a pause, or coordinates that did not read) have no slope.
        s.inclination = d > 0 ? finiteOrZero(dz / d * 100.0) : 0.0f;
        segments.append(s);
    }
    return segments;
}
