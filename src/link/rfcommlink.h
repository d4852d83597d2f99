#pragma once

#include "devicefamily.h"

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
    // For the machines of this family, as the table of families tells them by their name.
    // A machine whose advertised name the rule does not take is not the family's.
    rfcommlink(bluetoothdevice *owner, const namerule &machines);
    ~rfcommlink() override;

    // Logs the advertisement; true when it is a machine of the family.
    bool wants(const QBluetoothDeviceInfo &device);
    // Opens the link to the advertised machine if it wants it.
    void offer(const QBluetoothDeviceInfo &device);
    // Looks for the machine's service once, the machine becoming the driver's; a later call only
    // takes the newer advertisement.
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
    // The connection went down after it was up: the driver goes back to the manager.
    void lost();
    // The attempt is over, its reason logged: the driver goes back to the manager, which tries
    // again later.
    void gaveUp();

private:
    void serviceDiscovered(const QBluetoothServiceInfo &service);
    void searchFinished();
    void giveUpAttempt(const QString &why);
    void log(const QString &line) const;

    bluetoothdevice *owner;
    namerule machines;
    QBluetoothDeviceInfo device;
    sdpsearch *search = nullptr;
    // A child of the link, so a replaced driver never leaves a machine connected behind it.
    rfcommsocket *socket = nullptr;
    bool isUp = false;
};
