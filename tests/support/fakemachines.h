#pragma once

#include "bike.h"
#include "bluetooth.h"
#include "treadmill.h"

#include <QList>
#include <QPointer>

// Stand-ins for the drivers of a treadmill and a bike: they keep the advertisement the manager
// hands over (its RSSI feeds the signal icon) and record what the user interfaces ask of them.
class faketreadmill : public treadmill
{
    Q_OBJECT
public:
    QList<int> fanRequests;
    int starts = 0;
    int stops = 0;
    QObject *virtualDevice = nullptr;

    void changeFanSpeed(uint8_t speed) override { fanRequests << speed; }
    QObject *VirtualDevice() override { return virtualDevice; }

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override { deviceInfo = device; }
    void start() override
    {
        ++starts;
        treadmill::start();
    }
    void stop() override
    {
        ++stops;
        treadmill::stop();
    }
};

class fakebike : public bike
{
    Q_OBJECT
public:
    QList<int> fanRequests;
    int starts = 0;
    uint16_t power = 0;
    QObject *virtualDevice = nullptr;

    void changeFanSpeed(uint8_t speed) override { fanRequests << speed; }
    uint16_t watts() override { return power; }
    QObject *VirtualDevice() override { return virtualDevice; }

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override { deviceInfo = device; }
    void start() override
    {
        ++starts;
        bike::start();
    }
};

// The two stand-ins, as a manager's drivers for the Domyos names once installed on it.
class fakemachines
{
public:
    void installOn(bluetooth &manager);

    QList<QPointer<bluetoothdevice>> created;
};
