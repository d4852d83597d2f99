#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <mutex>

struct mosquitto;

// A subscriber to every topic of a broker on 127.0.0.1, on libmosquitto's own thread, that keeps
// what it receives.
class mqttwatch
{
public:
    struct message
    {
        QString topic;
        QByteArray payload;
        bool retained = false;
    };

    explicit mqttwatch(int port, const QString &user = QString(), const QString &password = QString());
    ~mqttwatch();

    bool subscribed() const;
    QList<message> messages() const;
    // The last payload of the topic; null when none came.
    QByteArray last(const QString &topic) const;
    int count(const QString &topic) const;

private:
    mosquitto *client = nullptr;
    mutable std::mutex lock;
    QList<message> got;
    bool ready = false;
};
