#include "qtlelocalservice.h"

#include "qtleremoteservice.h"

#include <QLowEnergyDescriptor>

qtlelocalservice::qtlelocalservice(QLowEnergyService *s, QObject *parent) : lelocalservice(parent), service(s)
{
    connect(service, &QLowEnergyService::characteristicChanged, this,
            [this](const QLowEnergyCharacteristic &c, const QByteArray &v) {
                // Qt 5 does not say which central wrote; it serves only one.
                reportWrite(QBluetoothAddress(), qtleremoteservice::convert(c), v);
            });
    connect(service, &QLowEnergyService::descriptorWritten, this,
            [this](const QLowEnergyDescriptor &d, const QByteArray &v) {
                for (const QLowEnergyCharacteristic &c : service->characteristics()) {
                    for (const QLowEnergyDescriptor &candidate : c.descriptors()) {
                        if (candidate.handle() == d.handle()) {
                            reportDescriptorWrite(QBluetoothAddress(), gattdescriptor(c.uuid(), d.uuid()), v);
                            return;
                        }
                    }
                }
            });
}

QLowEnergyService::ServiceState qtlelocalservice::state() const
{
    return service ? service->state() : QLowEnergyService::InvalidService;
}

QBluetoothUuid qtlelocalservice::serviceUuid() const
{
    return service ? service->serviceUuid() : QBluetoothUuid();
}

QString qtlelocalservice::serviceName() const
{
    return service ? service->serviceName() : QString();
}

QList<gattcharacteristic> qtlelocalservice::characteristics() const
{
    QList<gattcharacteristic> result;
    if (service) {
        for (const QLowEnergyCharacteristic &c : service->characteristics())
            result << qtleremoteservice::convert(c);
    }
    return result;
}

gattcharacteristic qtlelocalservice::characteristic(const QBluetoothUuid &uuid) const
{
    return service ? qtleremoteservice::convert(service->characteristic(uuid)) : gattcharacteristic();
}

void qtlelocalservice::writeCharacteristic(const QBluetoothUuid &uuid, const QByteArray &value)
{
    if (service)
        service->writeCharacteristic(service->characteristic(uuid), value);
}
