#pragma once

#include "gattcharacteristic.h"
#include "gattdescriptor.h"

#include <QBluetoothUuid>
#include <QList>
#include <QLowEnergyService>
#include <QObject>

// A service of the remote device, as QLowEnergyService on the central side.
class leremoteservice : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~leremoteservice() override;

    virtual QLowEnergyService::ServiceState state() const = 0;
    virtual QLowEnergyService::ServiceError error() const = 0;
    virtual QBluetoothUuid serviceUuid() const = 0;
    virtual QString serviceName() const = 0;

    virtual void discoverDetails() = 0;
    virtual QList<gattcharacteristic> characteristics() const = 0;
    // An invalid characteristic when the service has none with this UUID.
    virtual gattcharacteristic characteristic(const QBluetoothUuid &uuid) const = 0;

    virtual void readCharacteristic(const QBluetoothUuid &characteristic) = 0;
    virtual void writeCharacteristic(const QBluetoothUuid &characteristic, const QByteArray &value,
                                     QLowEnergyService::WriteMode mode = QLowEnergyService::WriteWithResponse) = 0;
    virtual void writeDescriptor(const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor,
                                 const QByteArray &value) = 0;

signals:
    void stateChanged(QLowEnergyService::ServiceState newState);
    void characteristicChanged(const gattcharacteristic &characteristic, const QByteArray &newValue);
    void characteristicWritten(const gattcharacteristic &characteristic, const QByteArray &newValue);
    void characteristicRead(const gattcharacteristic &characteristic, const QByteArray &value);
    void descriptorWritten(const gattdescriptor &descriptor, const QByteArray &newValue);
    void error(QLowEnergyService::ServiceError newError);
};
