#pragma once

#include "rfcommserver.h"

#include <QBluetoothAddress>
#include <QBluetoothServiceInfo>

// Qt's RFCOMM server, listening on the given adapter (any, when null). The serial-port record of
// its channel is published by publish(), which a backend may do its own way.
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

protected:
    // Publishes the record of the channel the server listens on; false when refused.
    virtual bool publish(const QBluetoothUuid &serviceClass, const QString &serviceName, quint8 channel);
    virtual void unpublish();

    QBluetoothAddress local;

private:
    QBluetoothServer *server;
    QBluetoothServiceInfo record;
};
