#pragma once

#include "gattcharacteristic.h"
#include "gattdescriptor.h"

#include <QBluetoothAddress>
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
    // The same for one central only, where the stack can address one; every subscriber otherwise.
    virtual void writeCharacteristicTo(const QBluetoothAddress &central, const QBluetoothUuid &characteristic,
                                       const QByteArray &value);
    // Whether writeCharacteristicTo reaches that central alone.
    virtual bool reachesOneCentral() const { return false; }

signals:
    // A central wrote this value.
    void characteristicChanged(const gattcharacteristic &characteristic, const QByteArray &newValue);
    // A central wrote a descriptor, for example to subscribe.
    void descriptorWritten(const gattdescriptor &descriptor, const QByteArray &newValue);
    // Each write also comes here, with the central that made it (null when the stack does not say).
    void centralWrote(const QBluetoothAddress &central, const gattcharacteristic &characteristic,
                      const QByteArray &newValue);
    void centralWroteDescriptor(const QBluetoothAddress &central, const gattdescriptor &descriptor,
                                const QByteArray &newValue);

protected:
    // Emit both signals of a write.
    void reportWrite(const QBluetoothAddress &central, const gattcharacteristic &characteristic,
                     const QByteArray &value);
    void reportDescriptorWrite(const QBluetoothAddress &central, const gattdescriptor &descriptor,
                               const QByteArray &value);
};
