#include "qtleremoteservice.h"

#include <QLowEnergyDescriptor>

qtleremoteservice::qtleremoteservice(QLowEnergyService *s, QObject *parent)
    : leremoteservice(parent), service(s)
{
    service->setParent(this);
    connect(service, &QLowEnergyService::stateChanged, this, &leremoteservice::stateChanged);
    connect(service, &QLowEnergyService::characteristicChanged, this,
            [this](const QLowEnergyCharacteristic &c, const QByteArray &v) { emit characteristicChanged(convert(c), v); });
    connect(service, &QLowEnergyService::characteristicWritten, this,
            [this](const QLowEnergyCharacteristic &c, const QByteArray &v) { emit characteristicWritten(convert(c), v); });
    connect(service, &QLowEnergyService::characteristicRead, this,
            [this](const QLowEnergyCharacteristic &c, const QByteArray &v) { emit characteristicRead(convert(c), v); });
    connect(service, &QLowEnergyService::descriptorWritten, this,
            [this](const QLowEnergyDescriptor &d, const QByteArray &v) { emit descriptorWritten(convert(d), v); });
    connect(service, QOverload<QLowEnergyService::ServiceError>::of(&QLowEnergyService::error), this,
            QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error));
}

QLowEnergyService::ServiceState qtleremoteservice::state() const
{
    return service->state();
}

QLowEnergyService::ServiceError qtleremoteservice::error() const
{
    return service->error();
}

QBluetoothUuid qtleremoteservice::serviceUuid() const
{
    return service->serviceUuid();
}

QString qtleremoteservice::serviceName() const
{
    return service->serviceName();
}

void qtleremoteservice::discoverDetails()
{
    service->discoverDetails();
}

gattcharacteristic qtleremoteservice::convert(const QLowEnergyCharacteristic &c)
{
    if (!c.isValid())
        return gattcharacteristic();
    QList<QBluetoothUuid> descriptors;
    for (const QLowEnergyDescriptor &d : c.descriptors())
        descriptors << d.uuid();
    return gattcharacteristic(c.uuid(), c.properties(), c.value(), descriptors);
}

gattdescriptor qtleremoteservice::convert(const QLowEnergyDescriptor &d) const
{
    // Qt's descriptor does not name its characteristic; find it by handle.
    for (const QLowEnergyCharacteristic &c : service->characteristics()) {
        for (const QLowEnergyDescriptor &candidate : c.descriptors()) {
            if (candidate.handle() == d.handle())
                return gattdescriptor(c.uuid(), d.uuid());
        }
    }
    return gattdescriptor(QBluetoothUuid(), d.uuid());
}

QList<gattcharacteristic> qtleremoteservice::characteristics() const
{
    QList<gattcharacteristic> result;
    for (const QLowEnergyCharacteristic &c : service->characteristics())
        result << convert(c);
    return result;
}

gattcharacteristic qtleremoteservice::characteristic(const QBluetoothUuid &uuid) const
{
    return convert(service->characteristic(uuid));
}

void qtleremoteservice::readCharacteristic(const QBluetoothUuid &uuid)
{
    service->readCharacteristic(service->characteristic(uuid));
}

void qtleremoteservice::writeCharacteristic(const QBluetoothUuid &uuid, const QByteArray &value,
                                            QLowEnergyService::WriteMode mode)
{
    service->writeCharacteristic(service->characteristic(uuid), value, mode);
}

void qtleremoteservice::writeDescriptor(const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor,
                                        const QByteArray &value)
{
    service->writeDescriptor(service->characteristic(characteristic).descriptor(descriptor), value);
}
