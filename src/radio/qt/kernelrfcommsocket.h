#pragma once

#include "rfcommsocket.h"

#include <QBluetoothAddress>
#include <QByteArray>
#include <QString>

class QSocketNotifier;

// An RFCOMM client on the kernel's Bluetooth socket, bound to one adapter. Qt 5's socket goes
// through bluetoothd's profiles and looks the machine up under the default adapter only, so it
// cannot reach a machine found by any other adapter; this one connects from the adapter it is
// given, to the channel of the machine's service record. It needs no privilege.
class kernelrfcommsocket : public rfcommsocket
{
    Q_OBJECT
public:
    explicit kernelrfcommsocket(const QBluetoothAddress &local, QObject *parent = nullptr);
    ~kernelrfcommsocket() override;

    void connectToService(const QBluetoothServiceInfo &service, QIODevice::OpenMode mode) override;
    void disconnectFromService() override;
    QBluetoothSocket::SocketState state() const override { return m_state; }
    QString peerName() const override { return m_peerName; }
    QBluetoothAddress peerAddress() const override { return m_peer; }

    bool canReadLine() const override;
    QByteArray readLine() override;
    QByteArray readAll() override;
    qint64 write(const QByteArray &data) override;

private:
    void fail(QBluetoothSocket::SocketError error);
    void finishConnect();
    void readAvailable();
    void flush();
    void closeSocket();

    QBluetoothAddress m_local;
    QBluetoothAddress m_peer;
    QString m_peerName;
    QBluetoothSocket::SocketState m_state = QBluetoothSocket::UnconnectedState;
    int m_fd = -1;
    QSocketNotifier *m_readable = nullptr;
    QSocketNotifier *m_writable = nullptr;
    QByteArray m_in;
    QByteArray m_out;
};
