#pragma once

#include "devicescanner.h"

#include <QSet>
#include <QTimer>

class simradio;

class simscanner : public devicescanner
{
    Q_OBJECT
public:
    simscanner(simradio *air, QObject *parent = nullptr);

    void start() override;
    void stop() override;
    bool isActive() const override { return active; }
    QString errorString() const override { return lastError; }

    // The air tells an active scanner about a device that started advertising.
    void report(const QBluetoothDeviceInfo &info);
    // The adapter went under a running scan: it fails as Qt's does.
    void adapterLost();

private:
    simradio *air;
    bool active = false;
    QString lastError;
    QSet<quint64> seen;
    QTimer timeout;
};
