#pragma once

#include "rfcommsocket.h"

#include <QPointer>

class simradio;

class simrfcommsocket : public rfcommsocket
{
    Q_OBJECT
public:
    simrfcommsocket(simradio *air, QObject *parent = nullptr);
    ~simrfcommsocket() override;

    void connectToService(const QBluetoothServiceInfo &service, QIODevice::OpenMode mode) override;
    void disconnectFromService() override;
    QBluetoothSocket::SocketState state() const override { return m_state; }
    QString peerName() const override { return m_peerName; }
    QBluetoothAddress peerAddress() const override { return m_peerAddress; }

    bool canReadLine() const override { return buffer.contains('\n'); }
    QByteArray readLine() override;
    QByteArray readAll() override;
    qint64 write(const QByteArray &data) override;

    // Backend internals.
    QBluetoothAddress localAddress() const { return m_local; }
    void setLocalAddress(const QBluetoothAddress &a) { m_local = a; }
    void pairWith(simrfcommsocket *peer, const QString &peerName, const QBluetoothAddress &peerAddress);
    void receive(const QByteArray &data);
    void breakLink();

private:
    simradio *air;
    QBluetoothSocket::SocketState m_state = QBluetoothSocket::UnconnectedState;
    QPointer<simrfcommsocket> peer;
    QString m_peerName;
    QBluetoothAddress m_peerAddress;
    QBluetoothAddress m_local;
    QByteArray buffer;
};
