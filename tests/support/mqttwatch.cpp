#include "mqttwatch.h"

#include <mosquitto.h>

mqttwatch::mqttwatch(int port, const QString &user, const QString &password)
{
    mosquitto_lib_init();
    client = mosquitto_new(nullptr, true, this);
    if (!user.isEmpty())
        mosquitto_username_pw_set(client, user.toUtf8().constData(), password.toUtf8().constData());
    mosquitto_connect_callback_set(client, [](mosquitto *m, void *, int rc) {
        if (rc == 0)
            mosquitto_subscribe(m, nullptr, "#", 1);
    });
    mosquitto_subscribe_callback_set(client, [](mosquitto *, void *self, int, int, const int *) {
        auto *me = static_cast<mqttwatch *>(self);
        std::lock_guard<std::mutex> l(me->lock);
        me->ready = true;
    });
    mosquitto_message_callback_set(client, [](mosquitto *, void *self, const mosquitto_message *m) {
        auto *me = static_cast<mqttwatch *>(self);
        std::lock_guard<std::mutex> l(me->lock);
        me->got.append(
            {QString::fromUtf8(m->topic), QByteArray(static_cast<const char *>(m->payload), m->payloadlen), m->retain});
    });
    mosquitto_reconnect_delay_set(client, 1, 1, false);
    mosquitto_connect_async(client, "127.0.0.1", port, 30);
    mosquitto_loop_start(client);
}

mqttwatch::~mqttwatch()
{
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, true);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
}

bool mqttwatch::subscribed() const
{
    std::lock_guard<std::mutex> l(lock);
    return ready;
}

QList<mqttwatch::message> mqttwatch::messages() const
{
    std::lock_guard<std::mutex> l(lock);
    return got;
}

QByteArray mqttwatch::last(const QString &topic) const
{
    std::lock_guard<std::mutex> l(lock);
    for (int i = got.size() - 1; i >= 0; --i)
        if (got.at(i).topic == topic)
            return got.at(i).payload;
    return QByteArray();
}

int mqttwatch::count(const QString &topic) const
{
    std::lock_guard<std::mutex> l(lock);
    int n = 0;
    for (const message &m : got)
        n += m.topic == topic;
    return n;
}
