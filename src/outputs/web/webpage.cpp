#include "webpage.h"

#include "bridgestatus.h"
#include "webserver.h"
#include "workoutrecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <map>

namespace {
// The page's files, as the resources hold them.
struct pagefile
{
    const char *path;
    const char *resource;
    const char *type;
};
const pagefile pageFiles[] = {
    {"/", ":/web/index.html", "text/html; charset=utf-8"},
    {"/app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"/style.css", ":/web/style.css", "text/css; charset=utf-8"},
    {"/icon.png", ":/icons/icons/icon.png", "image/png"},
};
// The newest workouts the page lists.
constexpr int listedWorkouts = 200;

QJsonObject rowJson(const trainrow &r)
{
    QJsonObject o;
    o[QStringLiteral("targets")] = programprogress::targets(r);
    return o;
}
} // namespace

std::unique_ptr<webserver> webpage::listen(const QString &address, int port, QString *error)
{
    std::unique_ptr<webserver> server(new webserver);
    for (const pagefile &f : pageFiles) {
        QFile file(QString::fromLatin1(f.resource));
        if (file.open(QIODevice::ReadOnly))
            server->addFile(f.path, f.type, file.readAll().toStdString());
    }
    std::string why;
    if (server->start(address.toStdString(), port, &why))
        return server;
    *error = QString::fromStdString(why);
    return nullptr;
}

webpage::webpage(bridgestatus *status, const workoutrecorder *recorder, std::unique_ptr<webserver> server,
                 QObject *parent)
    : QObject(parent), status(status), recorder(recorder), server(std::move(server))
{
    // The chart takes a point a second; a state or an error between the seconds is shown at once.
    connect(status, &bridgestatus::sampled, this, [this] {
        publish();
        addPoint();
    });
    connect(status, &bridgestatus::stateChanged, this, &webpage::publish);
    connect(status, &bridgestatus::errorsChanged, this, &webpage::publish);
    if (recorder)
        connect(recorder, &workoutrecorder::written, this, &webpage::listWorkouts);
    // A file copied into the folder, or one removed, shows within a few seconds.
    connect(&rescan, &QTimer::timeout, this, &webpage::listWorkouts);
    rescan.start(10000);
    publish();
    listWorkouts();
}

webpage::~webpage() = default;

int webpage::port() const
{
    return server->port();
}

bool webpage::loopback(const QString &address)
{
    return QHostAddress(address).isLoopback() || address == QLatin1String("localhost");
}

QByteArray webpage::statusJson() const
{
    const bridgesnapshot &s = status->latest();
    QJsonObject o;
    o[QStringLiteral("time")] = double(s.timeMs);
    o[QStringLiteral("readOnly")] = true;
    o[QStringLiteral("state")] = s.state;
    o[QStringLiteral("stateText")] = s.stateText;
    QJsonObject machine;
    machine[QStringLiteral("name")] = s.machineName;
    machine[QStringLiteral("address")] = s.machineAddress;
    machine[QStringLiteral("kind")] = s.machineKind;
    machine[QStringLiteral("link")] = s.link;
    machine[QStringLiteral("rssi")] = s.rssi;
    o[QStringLiteral("machine")] = machine;
    QJsonArray values;
    for (const statusvalue &v : s.values) {
        const bridgestatus::valueinfo *kind = bridgestatus::valueKind(v.key);
        QJsonObject one;
        one[QStringLiteral("key")] = v.key;
        one[QStringLiteral("caption")] = kind ? QString::fromLatin1(kind->caption) : v.key;
        one[QStringLiteral("unit")] = kind ? QString::fromLatin1(kind->unit) : QString();
        one[QStringLiteral("value")] = v.value;
        one[QStringLiteral("text")] = v.text;
        values.append(one);
    }
    o[QStringLiteral("values")] = values;
    o[QStringLiteral("centrals")] = QJsonArray::fromStringList(s.centrals);
    QJsonObject program;
    program[QStringLiteral("loaded")] = s.program.loaded;
    program[QStringLiteral("running")] = s.program.running;
    program[QStringLiteral("ended")] = s.program.ended;
    program[QStringLiteral("row")] = s.program.row;
    program[QStringLiteral("rows")] = s.program.rows;
    program[QStringLiteral("rowLeft")] = programprogress::clock(s.program.rowLeft);
    program[QStringLiteral("programLeft")] = programprogress::clock(s.program.programLeft);
    if (s.program.loaded)
        program[QStringLiteral("current")] = rowJson(s.program.current);
    if (s.program.hasNext)
        program[QStringLiteral("next")] = rowJson(s.program.next);
    o[QStringLiteral("program")] = program;
    QJsonObject strap;
    strap[QStringLiteral("wanted")] = s.strapWanted;
    strap[QStringLiteral("linked")] = s.strapLinked;
    strap[QStringLiteral("name")] = s.strapName;
    strap[QStringLiteral("inUse")] = s.strapInUse;
    o[QStringLiteral("strap")] = strap;
    QJsonObject workout;
    workout[QStringLiteral("recorded")] = recorder != nullptr;
    workout[QStringLiteral("recording")] = s.recording;
    workout[QStringLiteral("start")] = double(s.workoutStartMs);
    workout[QStringLiteral("samples")] = s.workoutSamples;
    o[QStringLiteral("workout")] = workout;
    QJsonArray errors;
    for (const statuserror &e : status->errors())
        errors.append(QJsonObject{{QStringLiteral("time"), double(e.timeMs)}, {QStringLiteral("text"), e.text}});
    o[QStringLiteral("errors")] = errors;
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void webpage::publish()
{
    server->setStatus(statusJson().toStdString());
}

void webpage::addPoint()
{
    const bridgesnapshot &s = status->latest();
    if (!s.recording || s.workoutStartMs <= 0)
        return;
    auto value = [&s](const char *key) {
        const statusvalue *v = s.find(QLatin1String(key));
        return v ? float(v->value) : 0.f;
    };
    webserver::point p;
    p.seconds = double(s.timeMs - s.workoutStartMs) / 1000.0;
    p.speed = value("speed");
    p.inclination = value("inclination");
    p.heart = value("heart");
    p.power = value("power");
    p.cadence = value("cadence");
    server->addPoint(s.workoutStartMs, p);
}

void webpage::listWorkouts()
{
    QJsonArray list;
    std::map<std::string, std::string> files;
    if (recorder) {
        QDir dir(recorder->folder());
        const QFileInfoList found = dir.entryInfoList({QStringLiteral("*.fit"), QStringLiteral("*.tcx")}, QDir::Files,
                                                      QDir::Name | QDir::Reversed);
        // The files of one workout share their name but for the suffix; the newest first.
        QMap<QString, QJsonObject> byBase;
        QStringList order;
        for (const QFileInfo &f : found) {
            const QString base = f.completeBaseName();
            if (!byBase.contains(base)) {
                if (order.size() >= listedWorkouts)
                    continue;
                order << base;
                byBase[base][QStringLiteral("name")] = base;
                byBase[base][QStringLiteral("time")] = double(f.lastModified().toMSecsSinceEpoch());
            }
            byBase[base][f.suffix().toLower()] = f.fileName();
            byBase[base][f.suffix().toLower() + QStringLiteral("Bytes")] = double(f.size());
            files[f.fileName().toStdString()] = f.absoluteFilePath().toStdString();
        }
        for (const QString &base : order)
            list.append(byBase.value(base));
    }
    server->setWorkouts(QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString(), files);
}
