#pragma once

#include "rfcommsocket.h"

class qtrfcommsocket : public rfcommsocket
{
    Q_OBJECT
public:
    explicit qtrfcommsocket(QObject *parent = nullptr);
    // Wraps a socket a server accepted; takes ownership.
    qtrfcommsocket(QBluetoothSocket *accepted, QObject *parent);

    void connectToService(const QBluetoothServiceInfo &service, QIODevice::OpenMode mode) override;
    void disconnectFromService() override;
    QBluetoothSocket::SocketState state() const override;
    QString peerName() const override;
    QBluetoothAddress peerAddress() const override;

    bool canReadLine() const override;
    QByteArray readLine() override;
    QByteArray readAll() override;
    qint64 write(const QByteArray &data) override;

private:
    void wire();

    QBluetoothSocket *socket;
};
