#include "qtrfcommsocket.h"

qtrfcommsocket::qtrfcommsocket(QObject *parent)
    : rfcommsocket(parent), socket(new QBluetoothSocket(QBluetoothServiceInfo::RfcommProtocol, this))
{
    wire();
}

qtrfcommsocket::qtrfcommsocket(QBluetoothSocket *accepted, QObject *parent) : rfcommsocket(parent), socket(accepted)
{
    socket->setParent(this);
    wire();
}

void qtrfcommsocket::wire()
{
    connect(socket, &QBluetoothSocket::readyRead, this, &rfcommsocket::readyRead);
    connect(socket, &QBluetoothSocket::connected, this, &rfcommsocket::connected);
    connect(socket, &QBluetoothSocket::disconnected, this, &rfcommsocket::disconnected);
    connect(socket, QOverload<QBluetoothSocket::SocketError>::of(&QBluetoothSocket::error), this,
            &rfcommsocket::error);
}

void qtrfcommsocket::connectToService(const QBluetoothServiceInfo &service, QIODevice::OpenMode mode)
{
    socket->connectToService(service, mode);
}

void qtrfcommsocket::disconnectFromService()
{
    socket->disconnectFromService();
}

QBluetoothSocket::SocketState qtrfcommsocket::state() const
{
    return socket->state();
}

QString qtrfcommsocket::peerName() const
{
    return socket->peerName();
}

QBluetoothAddress qtrfcommsocket::peerAddress() const
{
    return socket->peerAddress();
}

bool qtrfcommsocket::canReadLine() const
{
    return socket->canReadLine();
}

QByteArray qtrfcommsocket::readLine()
{
    return socket->readLine();
}

QByteArray qtrfcommsocket::readAll()
{
    return socket->readAll();
}

qint64 qtrfcommsocket::write(const QByteArray &data)
{
    return socket->write(data);
}
