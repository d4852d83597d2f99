#pragma once

#include "bluetoothdevice.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

class leperipheral;
class lelocalservice;

// A bare GATT machine for driver tests: one service with one write characteristic and some
// notify characteristics. It records every write and hands it to a script that may answer; after
// a lost link it adds its service again and advertises, as a machine does.
class scriptedmachine : public QObject
{
    Q_OBJECT
public:
    scriptedmachine(const QString &name, const QBluetoothUuid &service, const QBluetoothUuid &write,
                    const QList<QBluetoothUuid> &notify, QObject *parent = nullptr);

    void notify(const QByteArray &value, int index = 0);
    QBluetoothAddress address() const;
    // Writes received since the last call.
    QList<QByteArray> takeReceived();

    leperipheral *controller;
    QPointer<lelocalservice> service;
    QList<QByteArray> received;
    int subscriptions = 0;
    int connections = 0;
    std::function<void(const QByteArray &)> onWrite;

private:
    void advertise();

    QString name;
    QBluetoothUuid serviceUuid;
    QBluetoothUuid writeUuid;
    QList<QBluetoothUuid> notifyUuids;
};

// An LE device as a scan reports it to a driver.
QBluetoothDeviceInfo lowEnergyDevice(const QBluetoothAddress &address, const QString &name);

// A scripted machine and a driver handed to it, with the lines the driver logged. Both go with
// the rig, whatever the test left behind when it failed half way.
template <class device> struct scriptedrig
{
    ~scriptedrig()
    {
        delete driver;
        delete machine;
    }

    // The driver takes the machine's advertisement, as the manager would hand it over.
    void attach(device *d, const QString &name)
    {
        driver = d;
        QObject::connect(d, &bluetoothdevice::debug, d, [this](const QString &l) { log << l; });
        d->deviceDiscovered(lowEnergyDevice(machine->address(), name));
    }

    scriptedmachine *machine = nullptr;
    device *driver = nullptr;
    QStringList log;
};
