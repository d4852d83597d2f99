// Loading a day-long GPX track (one point per second, 86,400 points) and a 10,000-row program
// file. The inputs are generated here; each figure is the median of several runs.
#include "gpx.h"
#include "trainprogram.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtMath>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
const int runs = 7;

double medianMs(const std::function<void()> &work)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

// A loop of running at about 10 km/h over rolling ground, as a watch records it.
QByteArray dayTrack(int points)
{
    QByteArray doc;
    doc.reserve(points * 110);
    doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<gpx version=\"1.1\" creator=\"bench\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
           " <trk>\n  <name>24 hours</name>\n  <trkseg>\n";
    const QDateTime t0(QDate(2021, 3, 2), QTime(0, 0, 0), Qt::UTC);
    const double metresPerDegree = qDegreesToRadians(6371007.2);
    for (int i = 0; i < points; ++i) {
        const double along = i * 2.78;
        const double lat = 45.0 + along / metresPerDegree * 0.6;
        const double lon = 6.0 + along / metresPerDegree * 0.8;
        const double ele = 400 + 30 * std::sin(i / 600.0) + 5 * std::sin(i / 37.0);
        doc += "   <trkpt lat=\"" + QByteArray::number(lat, 'f', 7) + "\" lon=\"" + QByteArray::number(lon, 'f', 7) +
               "\">\n    <ele>" + QByteArray::number(ele, 'f', 1) + "</ele>\n    <time>" +
               t0.addSecs(i).toString(Qt::ISODate).toLatin1() + "</time>\n   </trkpt>\n";
    }
    doc += "  </trkseg>\n </trk>\n</gpx>\n";
    return doc;
}

QList<trainrow> manyRows(int n)
{
    QList<trainrow> rows;
    for (int i = 0; i < n; ++i) {
        trainrow r;
        r.duration = QTime(0, 0, 0).addSecs(30 + i % 300);
        r.speed = 6 + (i % 120) * 0.1;
        // Within what the machines take: a program with any other row is refused.
        r.inclination = (i % 31) * 0.5;
        r.forcespeed = i % 4 != 0;
        rows << r;
    }
    return rows;
}

// The same points read by building the whole document first, for comparison.
int domPoints(const QString &filename)
{
    QFile f(filename);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    QDomDocument doc;
    doc.setContent(&f);
    const QDomNodeList pts = doc.elementsByTagName(QStringLiteral("trkpt"));
    int n = 0;
    for (int i = 0; i < pts.count(); ++i) {
        const QDomElement e = pts.at(i).toElement();
        const QGeoCoordinate c(e.attribute(QStringLiteral("lat")).toFloat(),
                               e.attribute(QStringLiteral("lon")).toFloat(),
                               e.firstChildElement(QStringLiteral("ele")).text().toFloat());
        const QDateTime t = QDateTime::fromString(e.firstChildElement(QStringLiteral("time")).text(), Qt::ISODate);
        n += c.isValid() && t.isValid() ? 1 : 0;
    }
    return n;
}

// What the XML reader alone costs on the file: the floor for any streaming reader.
int tokens(const QString &filename)
{
    QFile f(filename);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    QXmlStreamReader stream(&f);
    stream.setNamespaceProcessing(false);
    int n = 0;
    while (!stream.atEnd() && !stream.hasError())
        n += stream.readNext() == QXmlStreamReader::StartElement ? 1 : 0;
    return n;
}

long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    const QString trackFile = dir.filePath(QStringLiteral("day.gpx"));
    {
        QFile f(trackFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(dayTrack(86400)) < 0)
            return 1;
    }
    const qint64 trackBytes = QFileInfo(trackFile).size();

    int segments = 0;
    const double gpxMs = medianMs([&] {
        gpx g;
        segments = g.open(trackFile).size();
    });
    int rows = 0;
    const double openMs = medianMs([&] {
        trainprogram *p = trainprogram::open(trackFile, nullptr);
        rows = p ? p->rows.size() : -1;
        delete p;
    });
    const long streamPeakKb = peakRssKb();
    int elements = 0;
    const double tokenMs = medianMs([&] { elements = tokens(trackFile); });
    int domCount = 0;
    const double domMs = medianMs([&] { domCount = domPoints(trackFile); });

    const QString programFile = dir.filePath(QStringLiteral("program.xml"));
    trainprogram big(manyRows(10000), nullptr);
    const double saveMs = medianMs([&] { big.save(programFile); });
    const qint64 programBytes = QFileInfo(programFile).size();
    int loaded = 0;
    const double loadMs = medianMs([&] {
        trainprogram *p = trainprogram::load(programFile, nullptr);
        loaded = p ? p->rows.size() : -1;
        delete p;
    });

    std::printf("median of %d runs\n", runs);
    std::printf("GPX, 86400 points, %lld bytes:\n", static_cast<long long>(trackBytes));
    std::printf("  gpx::open                     %8.1f ms  (%d segments)\n", gpxMs, segments);
    std::printf("  trainprogram::open            %8.1f ms  (%d rows)\n", openMs, rows);
    std::printf("  XML reader alone              %8.1f ms  (%d elements)\n", tokenMs, elements);
    std::printf("  whole document first (DOM)    %8.1f ms  (%d points)\n", domMs, domCount);
    std::printf("  peak resident memory before the DOM read %ld kB, after it %ld kB\n", streamPeakKb, peakRssKb());
    std::printf("XML program, 10000 rows, %lld bytes:\n", static_cast<long long>(programBytes));
    std::printf("  trainprogram::load            %8.1f ms  (%d rows)\n", loadMs, loaded);
    std::printf("  trainprogram::save            %8.1f ms\n", saveMs);
    return segments == 1439 && rows == 1439 && loaded == 10000 ? 0 : 1;
}
