#pragma once

#include <QBluetoothDeviceInfo>
#include <QBluetoothServiceInfo>
#include <QByteArray>
#include <QObject>
#include <QString>

class bluetoothdevice;
class rfcommsocket;
class sdpsearch;

// A classic machine's serial link as its driver needs it: finds the machine's serial-port service
// with SDP, connects an RFCOMM socket to it, and carries the driver's writes and the machine's
// lines. An attempt that finds no such service, or whose connection fails, is given up: the
// manager takes the driver back and tries again later. The lines of the link go out through the
// driver's debug().
class rfcommlink : public QObject
{
    Q_OBJECT
public:
    explicit rfcommlink(bluetoothdevice *owner);
    ~rfcommlink() override;

    // Looks for the machine's service once; a later call only takes the newer advertisement.
    void open(const QBluetoothDeviceInfo &device);
    // The search for the machine's service has begun.
    bool opened() const { return search != nullptr; }
    // Connected to the machine.
    bool up() const { return isUp; }
    QString peerName() const;
    // False without a socket.
    bool send(const QByteArray &bytes);

signals:
    void connected();
    // One line of the machine, every byte of it.
    void received(const QByteArray &line);
    // The connection went down after it was up.
    void lost();
    // The attempt is over; its reason has been logged.
    void gaveUp();

private:
    void serviceDiscovered(const QBluetoothServiceInfo &service);
    void searchFinished();
    void giveUpAttempt(const QString &why);
    void log(const QString &line) const;

    bluetoothdevice *owner;
    QBluetoothDeviceInfo device;
    sdpsearch *search = nullptr;
    // A child of the link, so a replaced driver never leaves a machine connected behind it.
    rfcommsocket *socket = nullptr;
    bool isUp = false;
};
