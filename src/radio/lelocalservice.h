#pragma once

#include "gattcharacteristic.h"
#include "gattdescriptor.h"

#include <QBluetoothUuid>
#include <QLowEnergyService>
#include <QObject>

// A service of the local GATT server, as QLowEnergyService on the peripheral side.
class lelocalservice : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~lelocalservice() override;

    virtual QLowEnergyService::ServiceState state() const = 0;
    virtual QBluetoothUuid serviceUuid() const = 0;
    virtual QString serviceName() const = 0;
    virtual QList<gattcharacteristic> characteristics() const = 0;
    virtual gattcharacteristic characteristic(const QBluetoothUuid &uuid) const = 0;

    // Stores the value; a central that subscribed receives it as a notification or indication.
    virtual void writeCharacteristic(const QBluetoothUuid &characteristic, const QByteArray &value) = 0;

signals:
    // A central wrote this value.
    void characteristicChanged(const gattcharacteristic &characteristic, const QByteArray &newValue);
    // A central wrote a descriptor, for example to subscribe.
    void descriptorWritten(const gattdescriptor &descriptor, const QByteArray &newValue);
};
