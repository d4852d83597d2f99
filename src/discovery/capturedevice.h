#pragma once

#include "lecentral.h"
#include "leremoteservice.h"

#include <QBluetoothDeviceInfo>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

class devicescanner;

// A device no family knows, looked at and not driven: found by its name (or the start of it),
// connected, every service discovered, everything that notifies or indicates subscribed to, and
// nothing else written, for as long as the program runs. What it says goes wherever the radio
// records it (a capture). A lost link is looked for again.
class capturedevice : public QObject
{
    Q_OBJECT
public:
    explicit capturedevice(const QString &name, QObject *parent = nullptr);

    void start();
    int subscriptions() const { return m_subscriptions; }
    bool isConnected() const { return m_central && m_connected; }

signals:
    void debug(const QString &line);

private:
    void found(const QBluetoothDeviceInfo &info);
    void servicesFound();
    void detailsFound(leremoteservice *service);
    void linkLost();

    QString m_name;
    devicescanner *m_scanner = nullptr;
    QPointer<lecentral> m_central;
    QList<QPointer<leremoteservice>> m_services;
    QTimer m_again;
    bool m_connected = false;
    int m_subscriptions = 0;
};
