#include "trackfile.h"

#include "trainrow.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QtMath>

QByteArray gpxDocument(const QList<trackpoint> &points)
{
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<gpx version=\"1.1\" creator=\"tests\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
                     "  <trk><name>run</name><trkseg>\n";
    for (const trackpoint &p : points) {
        doc += "    <trkpt lat=\"" + p.lat.toUtf8() + "\" lon=\"" + p.lon.toUtf8() + "\">";
        if (!p.ele.isNull())
            doc += "<ele>" + p.ele.toUtf8() + "</ele>";
        if (!p.time.isNull())
            doc += "<time>" + p.time.toUtf8() + "</time>";
        doc += "</trkpt>\n";
    }
    doc += "  </trkseg></trk>\n</gpx>\n";
    return doc;
}

QList<trackpoint> trackOf(int n, const std::function<trackpoint(int)> &point)
{
    QList<trackpoint> list;
    for (int i = 0; i < n; ++i)
        list << point(i);
    return list;
}

QList<trackpoint> straightTrack(int n, double kmh, double climbPerPoint)
{
    const QDateTime t0(QDate(2021, 3, 2), QTime(14, 5, 9), Qt::UTC);
    // Degrees of longitude per metre on the equator of the sphere distances are measured on.
    const double degreesPerMetre = qRadiansToDegrees(1.0 / 6371007.2);
    const double metresPerPoint = kmh / 3.6;
    return trackOf(n, [&](int i) {
        trackpoint p;
        p.lat = QStringLiteral("0");
        p.lon = QString::number(i * metresPerPoint * degreesPerMetre, 'g', 12);
        p.ele = QString::number(100 + i * climbPerPoint, 'g', 12);
        p.time = t0.addSecs(i).toString(Qt::ISODate);
        return p;
    });
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QList<trainrow> rowsFrom(const QString &text)
{
    QList<trainrow> rows;
    for (const QString &r : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList f = r.split(QLatin1Char('/'));
        trainrow row;
        if (f.value(0) != QLatin1String("x"))
            row.duration = QTime(0, 0, 0).addSecs(f.value(0).toInt());
        row.speed = f.value(1).toDouble();
        row.inclination = f.value(2).toDouble();
        row.forcespeed = f.value(3) == QLatin1String("1");
        rows << row;
    }
    return rows;
}

QString describe(const QList<trainrow> &rows)
{
    QStringList out;
    for (const trainrow &r : rows)
        out << (r.duration.isValid() ? QString::number(r.seconds()) : QStringLiteral("x")) + QLatin1Char('/') +
                   QString::number(r.speed, 'g', 6) + QLatin1Char('/') + QString::number(r.inclination, 'g', 6) +
                   QLatin1Char('/') + (r.forcespeed ? QLatin1Char('1') : QLatin1Char('0'));
    return out.join(QLatin1Char(';'));
}
