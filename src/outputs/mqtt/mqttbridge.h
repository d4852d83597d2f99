#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>

class bridgestatus;
struct mosquitto;
struct mosquitto_message;

// How the bridge reaches its broker.
struct mqttoptions
{
    QString host;
    int port = 1883;
    // From a file, never from the command line; empty: none.
    QString user;
    QString password;
    // TLS: the broker's certificate checked against caFile, or the system's authorities when empty.
    bool tls = false;
    QString caFile;
    // Names the bridge in its topics (kestrun/<id>/...) and in Home Assistant.
    QString id;
    QString version;
};

// Publishes what the bridge shows to an MQTT broker through libmosquitto, whose own thread talks
// to the broker and reconnects with growing spacing; the bridge only queues messages and never
// waits on it. Under kestrun/<id>/: each value once a second, the state, the machine and
// PaceRelay's centrals when they change (retained), and "availability" (retained, with "offline"
// as the last will). Home Assistant's discovery messages make one device of its sensors.
class mqttbridge : public QObject
{
    Q_OBJECT
public:
    mqttbridge(bridgestatus *status, const mqttoptions &options, QObject *parent = nullptr);
    ~mqttbridge() override;

    // Starts the connection in the background; false with the reason when libmosquitto refuses
    // the options (a TLS file it cannot read, say). A broker that does not answer is no failure.
    bool start(QString *error);
    bool connected() const { return online.load(); }

    // The topics and their retained discovery messages, for Home Assistant.
    static QList<QPair<QString, QByteArray>> discovery(const QString &id, const QString &version);
    // The host's name, as topics take it: lower case letters, digits, '-' and '_'.
    static QString defaultId();
    // A user name and a password from the first two lines of a file; false with the reason.
    static bool readCredentials(const QString &file, QString *user, QString *password, QString *error);

signals:
    void connectionChanged(bool connected);

private:
    static void onConnect(mosquitto *m, void *self, int rc);
    static void onDisconnect(mosquitto *m, void *self, int rc);
    static void onPublish(mosquitto *m, void *self, int mid);
    void publish(const QString &topic, const QByteArray &payload, bool retain, int qos = 0);
    void publishRetained();
    void publishValues();
    QByteArray stateJson() const;

    bridgestatus *status;
    mqttoptions options;
    QString base;
    mosquitto *client = nullptr;
    std::atomic<bool> online{false};
    bool looping = false;

    // What the broker keeps, refreshed on change and sent again on each connection.
    mutable std::mutex lock;
    QByteArray state, machine, centrals;
    std::condition_variable published;
    int lastMid = 0;
    int doneMid = -1;
};
