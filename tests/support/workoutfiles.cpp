#include "workoutfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QXmlStreamReader>

#include <cmath>

namespace {
const QString tcxNs = QStringLiteral("http://www.garmin.com/xmlschemas/TrainingCenterDatabase/v2");
const QString extNs = QStringLiteral("http://www.garmin.com/xmlschemas/ActivityExtension/v2");
constexpr qint64 fitEpoch = 631065600;

// The totals worked out here again, not with the program's own code.
struct expectedtotals
{
    double timer = 0, elapsed = 0, distance = 0, calories = 0, ascent = 0, avgSpeed = 0, maxSpeed = 0;
    int avgHeart = 0, maxHeart = 0, avgCadence = 0, maxCadence = 0, avgPower = 0, maxPower = 0;
};

expectedtotals totalsOf(const workout &w)
{
    expectedtotals t;
    const workoutsample &first = w.samples.first();
    const workoutsample &last = w.samples.last();
    t.elapsed = (last.timeMs - first.timeMs) / 1000.0;
    t.timer = last.elapsed;
    t.distance = last.distanceKm * 1000;
    t.calories = last.calories;
    t.ascent = last.elevationGain;
    t.avgSpeed = t.distance / t.timer;
    long heartSum = 0, heartCount = 0, cadenceSum = 0, powerSum = 0;
    for (const workoutsample &s : w.samples) {
        t.maxSpeed = std::max(t.maxSpeed, s.speedKmh / 3.6);
        t.maxHeart = std::max(t.maxHeart, s.heart);
        t.maxCadence = std::max(t.maxCadence, s.cadence);
        t.maxPower = std::max(t.maxPower, s.power);
        if (s.heart) {
            heartSum += s.heart;
            ++heartCount;
        }
        cadenceSum += s.cadence;
        powerSum += s.power;
    }
    t.avgHeart = heartCount ? int(std::lround(double(heartSum) / heartCount)) : 0;
    t.avgCadence = int(std::lround(double(cadenceSum) / w.samples.size()));
    t.avgPower = int(std::lround(double(powerSum) / w.samples.size()));
    return t;
}

bool near(double a, double b, double tolerance)
{
    return std::fabs(a - b) <= tolerance;
}

QString differs(const QString &what, double got, double wanted)
{
    return what + QStringLiteral(": ") + QString::number(got, 'g', 10) + QStringLiteral(" instead of ") +
           QString::number(wanted, 'g', 10);
}

// A value that Garmin's decoder left out (the field's "invalid") reads as -1.
double value(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : -1;
}

QString compareTotals(const QJsonObject &m, const expectedtotals &t, bool bike, workout::motion way,
                      const QString &name, double timeTolerance)
{
    struct check
    {
        const char *key;
        double wanted;
        double tolerance;
    };
    const check checks[] = {
        {"totalTimerTime", t.timer, timeTolerance},
        {"totalElapsedTime", t.elapsed, timeTolerance},
        {"totalDistance", t.distance, 0.0051},
        {"totalCalories", std::round(t.calories), 0},
        // The average is distance over time: a time known to within timeTolerance moves it.
        {"avgSpeed", t.avgSpeed, 0.00051 + t.avgSpeed * timeTolerance / t.timer},
        {"maxSpeed", t.maxSpeed, 0.00051},
        {"avgHeartRate", t.avgHeart ? double(t.avgHeart) : -1.0, 0},
        {"maxHeartRate", t.maxHeart ? double(t.maxHeart) : -1.0, 0},
        {"avgCadence", bike ? double(t.avgCadence) : -1.0, 0},
        {"maxCadence", bike ? double(t.maxCadence) : -1.0, 0},
        {"avgPower", double(t.avgPower), 0},
        {"maxPower", double(t.maxPower), 0},
        {"totalAscent", std::round(t.ascent), 0},
    };
    for (const check &c : checks) {
        if (!near(value(m, c.key), c.wanted, c.tolerance))
            return differs(name + QStringLiteral(" ") + QLatin1String(c.key), value(m, c.key), c.wanted);
    }
    const bool equipment = bike && way != workout::Pedalling;
    const QString sport = equipment ? QStringLiteral("fitnessEquipment")
                          : bike    ? QStringLiteral("cycling")
                                    : QStringLiteral("running");
    const QString subSport = !bike                      ? QStringLiteral("treadmill")
                             : way == workout::Rowing   ? QStringLiteral("indoorRowing")
                             : way == workout::Striding ? QStringLiteral("elliptical")
                                                        : QStringLiteral("indoorCycling");
    if (m.value("sport").toString() != sport || m.value("subSport").toString() != subSport)
        return name + QStringLiteral(" sport ") + m.value("sport").toString() + QStringLiteral("/") +
               m.value("subSport").toString();
    return QString();
}

QString compareFit(const workout &w, const QString &path, int pauses, double timeTolerance)
{
    QString error;
    const QJsonObject fit = workoutfiles::decodeFit(path, &error);
    if (fit.isEmpty())
        return error;
    if (!fit.value("isFIT").toBool() || !fit.value("integrity").toBool() || !fit.value("errors").toArray().isEmpty())
        return QStringLiteral("Garmin's decoder finds faults: ") +
               QString::fromUtf8(QJsonDocument(fit.value("errors").toArray()).toJson(QJsonDocument::Compact));
    const QJsonArray records = fit.value("records").toArray();
    if (records.size() != w.samples.size())
        return differs(QStringLiteral("records"), records.size(), w.samples.size());
    for (int i = 0; i < records.size(); ++i) {
        const QJsonObject r = records.at(i).toObject();
        const workoutsample &s = w.samples.at(i);
        const QString at = QStringLiteral("record ") + QString::number(i) + QStringLiteral(" ");
        const struct
        {
            const char *key;
            double wanted;
            double tolerance;
        } checks[] = {
            {"timestamp", double(s.timeMs / 1000 - fitEpoch), 0},
            {"speed", s.speedKmh / 3.6, 0.00051},
            {"distance", s.distanceKm * 1000, 0.0051},
            {"heartRate", s.heart ? double(s.heart) : -1.0, 0},
            {"power", double(s.power), 0},
            {"calories", std::round(s.calories), 0},
            {"cadence", w.bike ? double(s.cadence) : -1.0, 0},
            {"resistance", w.bike ? double(s.resistance) : -1.0, 0},
            {"grade", w.bike ? -1 : s.inclination, 0.0051},
            {"altitude", w.bike ? -1 : s.elevationGain, 0.11},
        };
        for (const auto &c : checks) {
            if (!near(value(r, c.key), c.wanted, c.tolerance))
                return differs(at + QLatin1String(c.key), value(r, c.key), c.wanted);
        }
    }
    const expectedtotals t = totalsOf(w);
    const QJsonArray sessions = fit.value("sessions").toArray();
    const QJsonArray laps = fit.value("laps").toArray();
    const QJsonArray activities = fit.value("activities").toArray();
    if (sessions.size() != 1 || laps.size() != 1 || activities.size() != 1)
        return QStringLiteral("sessions, laps, activities: ") + QString::number(sessions.size()) + QStringLiteral(" ") +
               QString::number(laps.size()) + QStringLiteral(" ") + QString::number(activities.size());
    QString d = compareTotals(sessions.at(0).toObject(), t, w.bike, w.way, QStringLiteral("session"), timeTolerance);
    if (d.isEmpty())
        d = compareTotals(laps.at(0).toObject(), t, w.bike, w.way, QStringLiteral("lap"), timeTolerance);
    if (!d.isEmpty())
        return d;
    const QJsonObject activity = activities.at(0).toObject();
    if (value(activity, "numSessions") != 1 || !near(value(activity, "totalTimerTime"), t.timer, timeTolerance))
        return QStringLiteral("activity ") + QString::fromUtf8(QJsonDocument(activity).toJson(QJsonDocument::Compact));
    if (fit.value("fileId").toArray().at(0).toObject().value("type").toString() != QLatin1String("activity") ||
        fit.value("deviceInfo").toArray().at(0).toObject().value("productName").toString() != QLatin1String("Kestrun"))
        return QStringLiteral("file id or device");
    // The timer starts at the first sample, stops at the last, and stops and starts around each pause.
    const QJsonArray events = fit.value("events").toArray();
    if (events.size() != 2 + 2 * pauses)
        return differs(QStringLiteral("events"), events.size(), 2 + 2 * pauses);
    for (int i = 0; i < events.size(); ++i) {
        const QString type = events.at(i).toObject().value("eventType").toString();
        if (type != (i % 2 == 0 ? QLatin1String("start") : QLatin1String("stopAll")))
            return QStringLiteral("event ") + QString::number(i) + QStringLiteral(" is ") + type;
    }
    if (value(events.first().toObject(), "timestamp") != double(w.samples.first().timeMs / 1000 - fitEpoch) ||
        value(events.last().toObject(), "timestamp") != double(w.samples.last().timeMs / 1000 - fitEpoch))
        return QStringLiteral("the timer's start or stop");
    return QString();
}

QString compareTcx(const workout &w, const QString &path, double timeTolerance)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("no file ") + path;
    QXmlStreamReader xml(&file);
    int point = -1;
    int activities = 0, laps = 0;
    QString sport;
    double lapTime = -1, lapDistance = -1;
    QStringList path_;
    // The values of the trackpoint being read.
    QMap<QString, QString> values;
    auto checkPoint = [&]() -> QString {
        if (point >= w.samples.size())
            return QStringLiteral("more trackpoints than samples");
        const workoutsample &s = w.samples.at(point);
        const QString at = QStringLiteral("trackpoint ") + QString::number(point) + QStringLiteral(" ");
        const QDateTime time = QDateTime::fromString(values.value("Time"), Qt::ISODate);
        if (time.toMSecsSinceEpoch() / 1000 != s.timeMs / 1000)
            return at + QStringLiteral("time ") + values.value("Time");
        if (!near(values.value("DistanceMeters").toDouble(), s.distanceKm * 1000, 0.0051))
            return differs(at + "distance", values.value("DistanceMeters").toDouble(), s.distanceKm * 1000);
        if (!near(values.value("Speed").toDouble(), s.speedKmh / 3.6, 0.00051))
            return differs(at + "speed", values.value("Speed").toDouble(), s.speedKmh / 3.6);
        if (values.value("Watts").toInt() != s.power || !values.contains("Watts"))
            return differs(at + "watts", values.value("Watts").toInt(), s.power);
        if (values.value("HeartRateBpm", "0").toInt() != s.heart)
            return differs(at + "heart", values.value("HeartRateBpm").toInt(), s.heart);
        if (w.bike && (values.value("Cadence").toInt() != s.cadence || !values.contains("Cadence")))
            return differs(at + "cadence", values.value("Cadence").toInt(), s.cadence);
        // Written to 0.1 m; compared with what a FIT file holds, which has 0.2 m.
        if (!w.bike && !near(values.value("AltitudeMeters").toDouble(), s.elevationGain, 0.151))
            return differs(at + "altitude", values.value("AltitudeMeters").toDouble(), s.elevationGain);
        return QString();
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString name = xml.name().toString();
            const QString ns = xml.namespaceUri().toString();
            if (ns != tcxNs && ns != extNs)
                return QStringLiteral("element outside the namespaces: ") + name;
            path_ << name;
            if (name == QLatin1String("Activity")) {
                ++activities;
                sport = xml.attributes().value("Sport").toString();
            } else if (name == QLatin1String("Lap")) {
                ++laps;
            } else if (name == QLatin1String("Trackpoint")) {
                ++point;
                values.clear();
            }
        } else if (xml.isCharacters() && !xml.isWhitespace() && !path_.isEmpty()) {
            // Heart rate is the Value inside HeartRateBpm.
            QString key = path_.last();
            if (key == QLatin1String("Value") && path_.size() > 1)
                key = path_.at(path_.size() - 2);
            if (path_.contains(QStringLiteral("Trackpoint")))
                values.insert(key, xml.text().toString());
            else if (path_.size() >= 2 && path_.at(path_.size() - 2) == QLatin1String("Lap")) {
                if (key == QLatin1String("TotalTimeSeconds"))
                    lapTime = xml.text().toDouble();
                if (key == QLatin1String("DistanceMeters"))
                    lapDistance = xml.text().toDouble();
            }
        } else if (xml.isEndElement()) {
            if (path_.last() == QLatin1String("Trackpoint")) {
                const QString d = checkPoint();
                if (!d.isEmpty())
                    return d;
            }
            path_.removeLast();
        }
    }
    if (xml.hasError())
        return QStringLiteral("TCX does not parse: ") + xml.errorString();
    if (activities != 1 || laps != 1)
        return QStringLiteral("activities and laps: ") + QString::number(activities) + QString::number(laps);
    if (sport != (!w.bike                       ? QLatin1String("Running")
                  : w.way == workout::Pedalling ? QLatin1String("Biking")
                                                : QLatin1String("Other")))
        return QStringLiteral("sport ") + sport;
    if (point + 1 != w.samples.size())
        return differs(QStringLiteral("trackpoints"), point + 1, w.samples.size());
    const expectedtotals t = totalsOf(w);
    if (!near(lapTime, t.timer, std::max(0.051, timeTolerance)) || !near(lapDistance, t.distance, 0.0051))
        return differs(QStringLiteral("lap time"), lapTime, t.timer) + QStringLiteral(", ") +
               differs(QStringLiteral("lap distance"), lapDistance, t.distance);
    return QString();
}
} // namespace

QString workoutfiles::sdkFolder()
{
    const QString given = qEnvironmentVariable("KESTRUN_FITSDK");
    return given.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache/kestrun/fitsdk") : given;
}

QJsonObject workoutfiles::decodeFit(const QString &path, QString *error)
{
    const QString sdk = sdkFolder();
    if (!QFile::exists(sdk + QStringLiteral("/node_modules/@garmin/fitsdk/package.json"))) {
        *error = QStringLiteral("Garmin's FIT decoder is missing from ") + sdk +
                 QStringLiteral(": scripts/install-deps --tests installs Node and @garmin/fitsdk there");
        return QJsonObject();
    }
    QProcess node;
    node.start(QStringLiteral("node"),
               {QStringLiteral(KESTRUN_SOURCE_DIR "/tests/fitdecode.mjs"), sdk, QFileInfo(path).absoluteFilePath()});
    if (!node.waitForFinished(120000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
        *error = QStringLiteral("node could not decode ") + path + QStringLiteral(": ") +
                 QString::fromLocal8Bit(node.readAllStandardError()) + node.errorString();
        return QJsonObject();
    }
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(node.readAllStandardOutput(), &parse);
    if (!doc.isObject()) {
        *error = QStringLiteral("the decoder's output is no JSON: ") + parse.errorString();
        return QJsonObject();
    }
    return doc.object();
}

QString workoutfiles::compare(const workout &expected, const QString &base, int pauses, double timeTolerance)
{
    if (expected.samples.isEmpty())
        return QStringLiteral("no samples to compare with");
    const QString fit = compareFit(expected, base + QStringLiteral(".fit"), pauses, timeTolerance);
    if (!fit.isEmpty())
        return QStringLiteral("FIT: ") + fit;
    const QString tcx = compareTcx(expected, base + QStringLiteral(".tcx"), timeTolerance);
    return tcx.isEmpty() ? QString() : QStringLiteral("TCX: ") + tcx;
}

QString workoutfiles::sameSamples(const workout &got, const workout &wanted)
{
    if (got.bike != wanted.bike)
        return QStringLiteral("not the same kind of machine");
    if (got.samples.size() != wanted.samples.size())
        return QString::number(got.samples.size()) + QStringLiteral(" samples instead of ") +
               QString::number(wanted.samples.size());
    for (int i = 0; i < got.samples.size(); ++i) {
        const workoutsample &a = got.samples.at(i);
        const workoutsample &b = wanted.samples.at(i);
        if (a.timeMs != b.timeMs || a.elapsed != b.elapsed || a.speedKmh != b.speedKmh ||
            a.distanceKm != b.distanceKm || a.inclination != b.inclination || a.elevationGain != b.elevationGain ||
            a.cadence != b.cadence || a.power != b.power || a.resistance != b.resistance || a.heart != b.heart ||
            a.calories != b.calories)
            return QStringLiteral("sample ") + QString::number(i) + QStringLiteral(" differs");
    }
    return QString();
}
