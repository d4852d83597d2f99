#pragma once

#include "rfcommserver.h"

#include <QBluetoothAddress>
#include <QBluetoothServiceInfo>

class qtrfcommserver : public rfcommserver
{
    Q_OBJECT
public:
    explicit qtrfcommserver(const QBluetoothAddress &local, QObject *parent = nullptr);

    bool listen(const QBluetoothUuid &serviceClass, const QString &serviceName) override;
    void close() override;
    bool isListening() const override;
    bool hasPendingConnections() const override;
    rfcommsocket *nextPendingConnection() override;

private:
    QBluetoothAddress local;
    QBluetoothServer *server;
    QBluetoothServiceInfo record;
};
