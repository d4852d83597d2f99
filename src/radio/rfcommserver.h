#pragma once

#include <QBluetoothServer>
#include <QBluetoothUuid>
#include <QObject>

class rfcommsocket;

// Listens for RFCOMM connections and publishes an SDP record for them, as QBluetoothServer.
class rfcommserver : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~rfcommserver() override;

    // Listens and registers a service record with this class UUID and service name.
    virtual bool listen(const QBluetoothUuid &serviceClass, const QString &serviceName) = 0;
    virtual void close() = 0;
    virtual bool isListening() const = 0;
    virtual bool hasPendingConnections() const = 0;
    virtual rfcommsocket *nextPendingConnection() = 0;

signals:
    void newConnection();
    void error(QBluetoothServer::Error error);
};
