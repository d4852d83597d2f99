#include "tcxwriter.h"

#include <QBuffer>
#include <QDateTime>
#include <QXmlStreamWriter>

namespace {
const QString tcxNamespace = QStringLiteral("http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2");
const QString extensionNamespace = QStringLiteral("http://www.garmin.com/xmlschemas/ActivityExtension/v2");

QString timeText(qint64 utcMs)
{
    return QDateTime::fromMSecsSinceEpoch(utcMs / 1000 * 1000, Qt::UTC).toString(Qt::ISODate);
}

QString number(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}
} // namespace

QByteArray tcxwriter::write(const workout &w)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    write(w, &buffer);
    return bytes;
}

bool tcxwriter::write(const workout &w, QIODevice *device)
{
    if (w.samples.isEmpty())
        return true;
    const workouttotals totals = w.totals();
    QXmlStreamWriter xml(device);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(1);
    xml.writeStartDocument();
    xml.writeDefaultNamespace(tcxNamespace);
    xml.writeNamespace(extensionNamespace, QStringLiteral("ns3"));
    xml.writeStartElement(tcxNamespace, QStringLiteral("TrainingCenterDatabase"));
    xml.writeStartElement(tcxNamespace, QStringLiteral("Activities"));
    xml.writeStartElement(tcxNamespace, QStringLiteral("Activity"));
    // TCX knows no rowing or elliptical.
    xml.writeAttribute(QStringLiteral("Sport"), !w.bike                         ? QStringLiteral("Running")
                                                : w.way == workout::Pedalling ? QStringLiteral("Biking")
                                                                              : QStringLiteral("Other"));
    const QString start = timeText(w.samples.first().timeMs);
    xml.writeTextElement(tcxNamespace, QStringLiteral("Id"), start);
    xml.writeStartElement(tcxNamespace, QStringLiteral("Lap"));
    xml.writeAttribute(QStringLiteral("StartTime"), start);
    xml.writeTextElement(tcxNamespace, QStringLiteral("TotalTimeSeconds"), number(totals.timerSeconds, 1));
    xml.writeTextElement(tcxNamespace, QStringLiteral("DistanceMeters"), number(totals.distanceMeters, 2));
    xml.writeTextElement(tcxNamespace, QStringLiteral("MaximumSpeed"), number(totals.maxSpeed, 3));
    // The schema's field is 16 bits wide; a damaged journal may hold any number.
    xml.writeTextElement(tcxNamespace, QStringLiteral("Calories"),
                         QString::number(qRound(qBound(0.0, totals.calories, 65535.0))));
    if (totals.avgHeart > 0) {
        xml.writeStartElement(tcxNamespace, QStringLiteral("AverageHeartRateBpm"));
        xml.writeTextElement(tcxNamespace, QStringLiteral("Value"), QString::number(totals.avgHeart));
        xml.writeEndElement();
        xml.writeStartElement(tcxNamespace, QStringLiteral("MaximumHeartRateBpm"));
        xml.writeTextElement(tcxNamespace, QStringLiteral("Value"), QString::number(totals.maxHeart));
        xml.writeEndElement();
    }
    xml.writeTextElement(tcxNamespace, QStringLiteral("Intensity"), QStringLiteral("Active"));
    if (w.bike)
        xml.writeTextElement(tcxNamespace, QStringLiteral("Cadence"), QString::number(qMin(totals.avgCadence, 254)));
    xml.writeTextElement(tcxNamespace, QStringLiteral("TriggerMethod"), QStringLiteral("Manual"));

    xml.writeStartElement(tcxNamespace, QStringLiteral("Track"));
    for (const workoutsample &s : w.samples) {
        xml.writeStartElement(tcxNamespace, QStringLiteral("Trackpoint"));
        xml.writeTextElement(tcxNamespace, QStringLiteral("Time"), timeText(s.timeMs));
        if (!w.bike)
            xml.writeTextElement(tcxNamespace, QStringLiteral("AltitudeMeters"), number(s.elevationGain, 1));
        xml.writeTextElement(tcxNamespace, QStringLiteral("DistanceMeters"), number(s.distanceKm * 1000.0, 2));
        if (s.heart > 0) {
            xml.writeStartElement(tcxNamespace, QStringLiteral("HeartRateBpm"));
            xml.writeTextElement(tcxNamespace, QStringLiteral("Value"), QString::number(qMin(s.heart, 255)));
            xml.writeEndElement();
        }
        if (w.bike)
            xml.writeTextElement(tcxNamespace, QStringLiteral("Cadence"), QString::number(qBound(0, s.cadence, 254)));
        xml.writeStartElement(tcxNamespace, QStringLiteral("Extensions"));
        xml.writeStartElement(extensionNamespace, QStringLiteral("TPX"));
        xml.writeTextElement(extensionNamespace, QStringLiteral("Speed"), number(s.speedKmh / 3.6, 3));
        xml.writeTextElement(extensionNamespace, QStringLiteral("Watts"), QString::number(qMax(0, s.power)));
        xml.writeEndElement();
        xml.writeEndElement();
        xml.writeEndElement();
    }
    xml.writeEndElement(); // Track

    xml.writeStartElement(tcxNamespace, QStringLiteral("Extensions"));
    xml.writeStartElement(extensionNamespace, QStringLiteral("LX"));
    xml.writeTextElement(extensionNamespace, QStringLiteral("AvgSpeed"), number(totals.avgSpeed, 3));
    if (w.bike)
        xml.writeTextElement(extensionNamespace, QStringLiteral("MaxBikeCadence"),
                             QString::number(qMin(totals.maxCadence, 254)));
    xml.writeTextElement(extensionNamespace, QStringLiteral("AvgWatts"), QString::number(totals.avgPower));
    xml.writeTextElement(extensionNamespace, QStringLiteral("MaxWatts"), QString::number(totals.maxPower));
    xml.writeEndElement();
    xml.writeEndElement();

    xml.writeEndElement(); // Lap
    if (!w.powerCorrection.isEmpty())
        xml.writeTextElement(tcxNamespace, QStringLiteral("Notes"),
                             QStringLiteral("power corrected: ") + w.powerCorrection);
    xml.writeEndElement(); // Activity
    xml.writeEndElement(); // Activities
    xml.writeEndElement();
    xml.writeEndDocument();
    return !xml.hasError();
}
