#include "mqttbridge.h"

#include "bridgestatus.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>
#include <QSysInfo>

#include <mosquitto.h>

#include <chrono>

namespace {
// What Home Assistant knows of each value: its device class and state class, where one fits the
// unit (a heart rate, a cadence and calories have none in Home Assistant), and the unit it is
// published in.
struct sensorkind
{
    const char *key;
    const char *deviceClass;
    const char *stateClass;
    const char *unit;
    const char *icon;
};
const sensorkind sensorKinds[] = {
    {"speed", "speed", "measurement", "km/h", nullptr},
    {"pace", nullptr, "measurement", "min/km", "mdi:timer-outline"},
    {"inclination", nullptr, "measurement", "%", "mdi:slope-uphill"},
    {"cadence", nullptr, "measurement", "rpm", "mdi:rotate-right"},
    {"resistance", nullptr, "measurement", nullptr, "mdi:tune-vertical"},
    {"power", "power", "measurement", "W", nullptr},
    {"heart", nullptr, "measurement", "bpm", "mdi:heart-pulse"},
    {"distance", "distance", "total_increasing", "km", nullptr},
    {"elapsed", "duration", "total_increasing", "s", nullptr},
    {"calories", nullptr, "total_increasing", "kcal", "mdi:fire"},
    {"elevation", "distance", "total_increasing", "m", nullptr},
};

QJsonObject deviceOf(const QString &id, const QString &version)
{
    QJsonObject d;
    d[QStringLiteral("identifiers")] = QJsonArray{QStringLiteral("kestrun_") + id};
    d[QStringLiteral("name")] = QStringLiteral("Kestrun ") + id;
    d[QStringLiteral("manufacturer")] = QStringLiteral("Moorvale");
    d[QStringLiteral("model")] = QStringLiteral("Kestrun fitness bridge");
    if (!version.isEmpty())
        d[QStringLiteral("sw_version")] = version;
    return d;
}

QString text(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}
} // namespace

mqttbridge::mqttbridge(bridgestatus *status, const mqttoptions &options, QObject *parent)
    : QObject(parent), status(status), options(options), base(QStringLiteral("kestrun/") + options.id)
{
    mosquitto_lib_init();
    connect(status, &bridgestatus::sampled, this, &mqttbridge::publishValues);
    connect(status, &bridgestatus::stateChanged, this, &mqttbridge::publishRetained);
    connect(status, &bridgestatus::centralsChanged, this, &mqttbridge::publishRetained);
    connect(this, &mqttbridge::connectionChanged, this, [this](bool up) {
        if (up)
            qDebug().noquote() << "mqtt: connected to"
                               << this->options.host + QLatin1Char(':') + QString::number(this->options.port);
        else
            qDebug().noquote() << "mqtt: connection lost; trying again";
    });
}

mqttbridge::~mqttbridge()
{
    if (client) {
        if (online) {
            // Said before leaving; the will is for a bridge that could not.
            int mid = 0;
            mosquitto_publish(client, &mid, (base + QStringLiteral("/availability")).toUtf8().constData(), 7, "offline",
                              1, true);
            std::unique_lock<std::mutex> l(lock);
            lastMid = mid;
            published.wait_for(l, std::chrono::seconds(1), [&] { return doneMid == mid; });
        }
        mosquitto_disconnect(client);
        if (looping)
            mosquitto_loop_stop(client, !online);
        mosquitto_destroy(client);
    }
    mosquitto_lib_cleanup();
}

QString mqttbridge::defaultId()
{
    QString id;
    for (const QChar c : QSysInfo::machineHostName().toLower())
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c.isDigit() || c == QLatin1Char('-') ||
            c == QLatin1Char('_'))
            id += c;
    return id.isEmpty() ? QStringLiteral("bridge") : id;
}

bool mqttbridge::readCredentials(const QString &file, QString *user, QString *password, QString *error)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("cannot read ") + file;
        return false;
    }
    const QList<QByteArray> lines = f.readAll().split('\n');
    *user = lines.size() > 0 ? QString::fromUtf8(lines.at(0)).trimmed() : QString();
    *password = lines.size() > 1 ? QString::fromUtf8(lines.at(1)) : QString();
    if (password->endsWith(QLatin1Char('\r')))
        password->chop(1);
    if (user->isEmpty()) {
        *error = file + QStringLiteral(": the first line is the user name, the second the password");
        return false;
    }
    if (QFileInfo(file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup))
        qWarning().noquote() << "mqtt: the credentials file" << file << "can be read by others (chmod 600 it)";
    return true;
}

QList<QPair<QString, QByteArray>> mqttbridge::discovery(const QString &id, const QString &version)
{
    QList<QPair<QString, QByteArray>> out;
    const QString topics = QStringLiteral("kestrun/") + id;
    const QString node = QStringLiteral("kestrun_") + id;
    auto common = [&](const QString &key, const QString &name) {
        QJsonObject o;
        o[QStringLiteral("name")] = name;
        o[QStringLiteral("unique_id")] = node + QLatin1Char('_') + key;
        o[QStringLiteral("state_topic")] = topics + QLatin1Char('/') + key;
        o[QStringLiteral("availability_topic")] = topics + QStringLiteral("/availability");
        o[QStringLiteral("payload_available")] = QStringLiteral("online");
        o[QStringLiteral("payload_not_available")] = QStringLiteral("offline");
        o[QStringLiteral("device")] = deviceOf(id, version);
        return o;
    };
    auto add = [&](const QString &key, const QJsonObject &o) {
        out.append({QStringLiteral("homeassistant/sensor/") + node + QLatin1Char('/') + key + QStringLiteral("/config"),
                    QJsonDocument(o).toJson(QJsonDocument::Compact)});
    };
    for (const sensorkind &k : sensorKinds) {
        const bridgestatus::valueinfo *info = bridgestatus::valueKind(QLatin1String(k.key));
        QJsonObject o = common(QLatin1String(k.key), info ? QString::fromLatin1(info->caption) : QLatin1String(k.key));
        if (k.deviceClass)
            o[QStringLiteral("device_class")] = QLatin1String(k.deviceClass);
        o[QStringLiteral("state_class")] = QLatin1String(k.stateClass);
        if (k.unit)
            o[QStringLiteral("unit_of_measurement")] = QLatin1String(k.unit);
        if (k.icon)
            o[QStringLiteral("icon")] = QLatin1String(k.icon);
        add(QLatin1String(k.key), o);
    }
    QJsonObject state = common(QStringLiteral("state"), QStringLiteral("State"));
    state[QStringLiteral("device_class")] = QStringLiteral("enum");
    QJsonArray states;
    for (const bridgestatus::stateinfo &s : bridgestatus::states())
        states.append(QLatin1String(s.key));
    state[QStringLiteral("options")] = states;
    state[QStringLiteral("icon")] = QStringLiteral("mdi:bluetooth");
    add(QStringLiteral("state"), state);
    QJsonObject centrals = common(QStringLiteral("centrals"), QStringLiteral("Training applications"));
    centrals[QStringLiteral("value_template")] = QStringLiteral("{{ value_json | count }}");
    centrals[QStringLiteral("state_class")] = QStringLiteral("measurement");
    centrals[QStringLiteral("icon")] = QStringLiteral("mdi:cellphone-link");
    add(QStringLiteral("centrals"), centrals);
    return out;
}

bool mqttbridge::start(QString *error)
{
    client = mosquitto_new(("kestrun-" + options.id).toUtf8().constData(), true, this);
    if (!client) {
        *error = QStringLiteral("cannot make an MQTT client");
        return false;
    }
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client, &mqttbridge::onConnect);
    mosquitto_disconnect_callback_set(client, &mqttbridge::onDisconnect);
    mosquitto_publish_callback_set(client, &mqttbridge::onPublish);
    // One second, then doubling up to a minute: a broker that restarts is found again soon, one
    // that is gone is not hammered.
    mosquitto_reconnect_delay_set(client, 1, 60, true);
    const QByteArray will = (base + QStringLiteral("/availability")).toUtf8();
    mosquitto_will_set(client, will.constData(), 7, "offline", 1, true);
    if (!options.user.isEmpty())
        mosquitto_username_pw_set(client, options.user.toUtf8().constData(),
                                  options.password.isEmpty() ? nullptr : options.password.toUtf8().constData());
    if (options.tls) {
        const QByteArray ca = options.caFile.toLocal8Bit();
        const int rc = options.caFile.isEmpty()
                           ? mosquitto_tls_set(client, nullptr, "/etc/ssl/certs", nullptr, nullptr, nullptr)
                           : mosquitto_tls_set(client, ca.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("TLS: ") + QString::fromUtf8(mosquitto_strerror(rc)) +
                     (options.caFile.isEmpty() ? QString() : QStringLiteral(" (") + options.caFile + QLatin1Char(')'));
            return false;
        }
    }
    // The first attempt's result does not matter: the client's thread tries again until it connects.
    const int rc = mosquitto_connect_async(client, options.host.toUtf8().constData(), options.port, 30);
    if (rc != MOSQ_ERR_SUCCESS)
        qDebug().noquote() << "mqtt: cannot reach" << options.host + QLatin1Char(':') + QString::number(options.port)
                           << "yet:" << QString::fromUtf8(mosquitto_strerror(rc)) << "- trying again";
    if (mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
        *error = QStringLiteral("cannot start the MQTT client's thread");
        return false;
    }
    looping = true;
    publishRetained();
    return true;
}

void mqttbridge::onConnect(mosquitto *, void *self, int rc)
{
    auto *me = static_cast<mqttbridge *>(self);
    if (rc != 0) {
        qDebug().noquote() << "mqtt: the broker refused the connection:"
                           << QString::fromUtf8(mosquitto_connack_string(rc));
        return;
    }
    me->online = true;
    me->publish(me->base + QStringLiteral("/availability"), "online", true, 1);
    for (const auto &d : discovery(me->options.id, me->options.version))
        me->publish(d.first, d.second, true, 1);
    QByteArray state, machine, centrals;
    {
        std::lock_guard<std::mutex> l(me->lock);
        state = me->state;
        machine = me->machine;
        centrals = me->centrals;
    }
    me->publish(me->base + QStringLiteral("/state"), state, true, 1);
    me->publish(me->base + QStringLiteral("/machine"), machine, true, 1);
    me->publish(me->base + QStringLiteral("/centrals"), centrals, true, 1);
    QMetaObject::invokeMethod(
        me, [me] { emit me->connectionChanged(true); }, Qt::QueuedConnection);
}

void mqttbridge::onDisconnect(mosquitto *, void *self, int rc)
{
    auto *me = static_cast<mqttbridge *>(self);
    const bool was = me->online.exchange(false);
    if (was && rc != 0)
        QMetaObject::invokeMethod(
            me, [me] { emit me->connectionChanged(false); }, Qt::QueuedConnection);
}

void mqttbridge::onPublish(mosquitto *, void *self, int mid)
{
    auto *me = static_cast<mqttbridge *>(self);
    {
        std::lock_guard<std::mutex> l(me->lock);
        me->doneMid = mid;
    }
    me->published.notify_all();
}

void mqttbridge::publish(const QString &topic, const QByteArray &payload, bool retain, int qos)
{
    // Queued for the client's thread; without a connection it is dropped (the retained topics
    // are sent again on connecting).
    mosquitto_publish(client, nullptr, topic.toUtf8().constData(), payload.size(), payload.constData(), qos, retain);
}

void mqttbridge::publishRetained()
{
    const bridgesnapshot &s = status->latest();
    QJsonObject m;
    m[QStringLiteral("name")] = s.machineName;
    m[QStringLiteral("address")] = s.machineAddress;
    m[QStringLiteral("kind")] = s.machineKind;
    m[QStringLiteral("link")] = s.link;
    const QByteArray machine = QJsonDocument(m).toJson(QJsonDocument::Compact);
    const QByteArray centrals = QJsonDocument(QJsonArray::fromStringList(s.centrals)).toJson(QJsonDocument::Compact);
    const QByteArray state = s.state.toUtf8();
    bool stateMoved, machineMoved, centralsMoved;
    {
        std::lock_guard<std::mutex> l(lock);
        stateMoved = state != this->state;
        machineMoved = machine != this->machine;
        centralsMoved = centrals != this->centrals;
        this->state = state;
        this->machine = machine;
        this->centrals = centrals;
    }
    if (!client || !online)
        return;
    if (stateMoved)
        publish(base + QStringLiteral("/state"), state, true, 1);
    if (machineMoved)
        publish(base + QStringLiteral("/machine"), machine, true, 1);
    if (centralsMoved)
        publish(base + QStringLiteral("/centrals"), centrals, true, 1);
}

void mqttbridge::publishValues()
{
    if (!client || !online)
        return;
    for (const statusvalue &v : status->latest().values) {
        const bridgestatus::valueinfo *kind = bridgestatus::valueKind(v.key);
        // A pace in minutes per kilometre, as Home Assistant shows a number.
        const QString payload =
            v.key == QLatin1String("pace") ? text(v.value / 60.0, 2) : text(v.value, kind ? kind->decimals : 0);
        publish(base + QLatin1Char('/') + v.key, payload.toUtf8(), false);
    }
}
