#include "gpx.h"

#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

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

const int maxDepth = 128;

struct readpoint
{
    gpx_point point;
    bool complete = false;
};

QList<gpx_point> readPoints(const QString &filename)
{
    QList<gpx_point> result;
    // Only plain files: a pipe with the right suffix would block the user interface.
    if (!QFileInfo(filename).isFile())
        return result;
    QFile input(filename);
    if (!input.open(QIODevice::ReadOnly))
        return result;

    // Streamed rather than built as a document: a day-long track stays cheap. Prefixes stay part
    // of the tag name, so gpx:trkpt is not a track point and an undeclared prefix is no error.
    QXmlStreamReader stream(&input);
    stream.setNamespaceProcessing(false);
    QList<readpoint> read;
    QList<openpoint> open;
    int depth = 0;
    while (!stream.atEnd() && !stream.hasError()) {
        switch (stream.readNext()) {
        case QXmlStreamReader::StartElement: {
            // No track nests this deep; a file that does is garbage, and stopping here keeps the
            // work per element bounded.
            if (++depth > maxDepth) {
                stream.raiseError(QStringLiteral("nested too deeply"));
                break;
            }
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
                openpoint p;
                p.index = read.size();
                p.depth = depth;
                p.lat = stream.attributes().value(QLatin1String("lat")).toString();
                p.lon = stream.attributes().value(QLatin1String("lon")).toString();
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
                    p.ele += stream.text();
                if (p.timeDepth)
                    p.time += stream.text();
            }
            break;
        case QXmlStreamReader::EndElement:
            for (openpoint &p : open) {
                if (p.eleDepth == depth)
                    p.eleDepth = 0;
                if (p.timeDepth == depth)
                    p.timeDepth = 0;
            }
            if (!open.isEmpty() && open.last().depth == depth) {
                const openpoint p = open.takeLast();
                readpoint &r = read[p.index];
                r.point.coordinate = QGeoCoordinate(readFloat(p.lat), readFloat(p.lon), readFloat(p.ele));
                r.point.time = QDateTime::fromString(p.time.trimmed(), Qt::ISODate);
                r.complete = true;
            }
            --depth;
            break;
        default:
            break;
        }
    }
    // A point cut off by an error or the end of a truncated file is left out: its altitude may
    // be half a number.
    for (const readpoint &r : read)
        if (r.complete)
            result.append(r.point);
    return result;
}
} // namespace

gpx::gpx(QObject *parent) : QObject(parent)
{}

QList<gpx_altitude_point_for_treadmill> gpx::open(QString filename)
{
    points.append(readPoints(filename));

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
