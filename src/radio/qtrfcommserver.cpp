#include "qtrfcommserver.h"

#include "qtrfcommsocket.h"

qtrfcommserver::qtrfcommserver(const QBluetoothAddress &localAddress, QObject *parent)
    : rfcommserver(parent), local(localAddress), server(new QBluetoothServer(QBluetoothServiceInfo::RfcommProtocol, this))
{
    connect(server, &QBluetoothServer::newConnection, this, &rfcommserver::newConnection);
    connect(server, QOverload<QBluetoothServer::Error>::of(&QBluetoothServer::error), this, &rfcommserver::error);
}

bool qtrfcommserver::listen(const QBluetoothUuid &serviceClass, const QString &serviceName)
{
    if (!local.isNull() && !server->listen(local))
        return false;
    record = server->listen(serviceClass, serviceName);
    return record.isValid();
}

void qtrfcommserver::close()
{
    if (record.isRegistered())
        record.unregisterService();
    server->close();
}

bool qtrfcommserver::isListening() const
{
    return server->isListening();
}

bool qtrfcommserver::hasPendingConnections() const
{
    return server->hasPendingConnections();
}

rfcommsocket *qtrfcommserver::nextPendingConnection()
{
    QBluetoothSocket *s = server->nextPendingConnection();
    return s ? new qtrfcommsocket(s, this) : nullptr;
}
