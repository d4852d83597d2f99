#pragma once

#include "rfcommserver.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothServiceInfo>
#include <QList>
#include <QPointer>

class simradio;
class simrfcommsocket;

class simrfcommserver : public rfcommserver
{
    Q_OBJECT
public:
    simrfcommserver(simradio *air, const QBluetoothAddress &address, QObject *parent = nullptr);

    bool listen(const QBluetoothUuid &serviceClass, const QString &serviceName) override;
    void close() override;
    bool isListening() const override { return listening; }
    bool hasPendingConnections() const override;
    rfcommsocket *nextPendingConnection() override;

    // Backend internals.
    QBluetoothAddress address() const { return m_address; }
    QBluetoothDeviceInfo deviceInfo() const;
    QBluetoothServiceInfo record() const;
    simrfcommsocket *accept(simrfcommsocket *client);

private:
    simradio *air;
    QBluetoothAddress m_address;
    bool listening = false;
    QBluetoothUuid serviceClass;
    QString serviceName;
    QList<QPointer<simrfcommsocket>> pending;
};
