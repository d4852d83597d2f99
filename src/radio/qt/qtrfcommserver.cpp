#include "qtrfcommserver.h"

#include "qtrfcommsocket.h"

qtrfcommserver::qtrfcommserver(const QBluetoothAddress &localAddress, QObject *parent)
    : rfcommserver(parent), local(localAddress), server(new QBluetoothServer(QBluetoothServiceInfo::RfcommProtocol, this))
{
    connect(server, &QBluetoothServer::newConnection, this, &rfcommserver::newConnection);
    connect(server, QOverload<QBluetoothServer::Error>::of(&QBluetoothServer::error), this, &rfcommserver::error);
}

namespace {
QBluetoothServiceInfo::Sequence sequence(std::initializer_list<QVariant> items)
{
    QBluetoothServiceInfo::Sequence s;
    for (const QVariant &v : items)
        s.append(v);
    return s;
}
} // namespace

bool qtrfcommserver::listen(const QBluetoothUuid &serviceClass, const QString &serviceName)
{
    if (server->isListening() || !server->listen(local))
        return false;
    if (!publish(serviceClass, serviceName, quint8(server->serverPort()))) {
        server->close();
        return false;
    }
    return true;
}

bool qtrfcommserver::publish(const QBluetoothUuid &serviceClass, const QString &serviceName, quint8 channel)
{
    // The record Qt's own listen(uuid, name) makes; that one takes the default adapter only.
    const auto uuid = [](auto id) { return QVariant::fromValue(QBluetoothUuid(id)); };
    QBluetoothServiceInfo info;
    info.setAttribute(QBluetoothServiceInfo::ServiceName, serviceName);
    info.setAttribute(QBluetoothServiceInfo::BrowseGroupList, sequence({uuid(QBluetoothUuid::PublicBrowseGroup)}));
    const QVariant profile =
        QVariant::fromValue(sequence({uuid(QBluetoothUuid::SerialPort), QVariant::fromValue(quint16(0x100))}));
    info.setAttribute(QBluetoothServiceInfo::BluetoothProfileDescriptorList, sequence({profile}));
    info.setAttribute(QBluetoothServiceInfo::ServiceClassIds,
                      sequence({QVariant::fromValue(serviceClass), uuid(QBluetoothUuid::SerialPort)}));
    info.setServiceUuid(serviceClass);
    const QVariant l2cap = QVariant::fromValue(sequence({uuid(QBluetoothUuid::L2cap)}));
    const QVariant rfcomm = QVariant::fromValue(sequence({uuid(QBluetoothUuid::Rfcomm), QVariant::fromValue(channel)}));
    info.setAttribute(QBluetoothServiceInfo::ProtocolDescriptorList, sequence({l2cap, rfcomm}));
    if (!info.registerService(local))
        return false;
    record = info;
    return true;
}

void qtrfcommserver::unpublish()
{
    if (record.isRegistered())
        record.unregisterService();
}

void qtrfcommserver::close()
{
    unpublish();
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
