#pragma once

#include <QBluetoothAddress>
#include <QBluetoothServiceInfo>
#include <QBluetoothSocket>
#include <QObject>

// One RFCOMM stream, as QBluetoothSocket.
class rfcommsocket : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~rfcommsocket() override;

    virtual void connectToService(const QBluetoothServiceInfo &service,
                                  QIODevice::OpenMode mode = QIODevice::ReadWrite) = 0;
    virtual void disconnectFromService() = 0;
    virtual QBluetoothSocket::SocketState state() const = 0;
    virtual QString peerName() const = 0;
    virtual QBluetoothAddress peerAddress() const = 0;

    virtual bool canReadLine() const = 0;
    virtual QByteArray readLine() = 0;
    virtual QByteArray readAll() = 0;
    virtual qint64 write(const QByteArray &data) = 0;

signals:
    void readyRead();
    void connected();
    void disconnected();
    void error(QBluetoothSocket::SocketError error);
};
