#include "scriptedmachine.h"

#include "lelocalservice.h"
#include "leperipheral.h"
#include "radio.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>

scriptedmachine::scriptedmachine(const QString &name, const QBluetoothUuid &service, const QBluetoothUuid &write,
                                 const QList<QBluetoothUuid> &notify, QObject *parent)
    : QObject(parent), controller(radio::current()->createPeripheral(this)), name(name), serviceUuid(service),
      writeUuid(write), notifyUuids(notify)
{
    connect(controller, &leperipheral::connected, this, [this] { ++connections; });
    connect(controller, &leperipheral::disconnected, this, &scriptedmachine::advertise);
    advertise();
}

void scriptedmachine::advertise()
{
    QLowEnergyServiceData data;
    data.setType(QLowEnergyServiceData::ServiceTypePrimary);
    data.setUuid(serviceUuid);
    QLowEnergyCharacteristicData w;
    w.setUuid(writeUuid);
    w.setProperties(QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::WriteNoResponse);
    data.addCharacteristic(w);
    for (const QBluetoothUuid &u : notifyUuids) {
        QLowEnergyCharacteristicData n;
        n.setUuid(u);
        n.setProperties(QLowEnergyCharacteristic::Notify);
        n.addDescriptor(QLowEnergyDescriptorData(QBluetoothUuid::ClientCharacteristicConfiguration, QByteArray(2, 0)));
        data.addCharacteristic(n);
    }
    service = controller->addService(data, this);
    connect(service, &lelocalservice::characteristicChanged, this,
            [this](const gattcharacteristic &, const QByteArray &v) {
                received << v;
                if (onWrite)
                    onWrite(v);
            });
    connect(service, &lelocalservice::descriptorWritten, this, [this] { ++subscriptions; });
    QLowEnergyAdvertisingData adv;
    adv.setLocalName(name);
    adv.setServices({serviceUuid});
    controller->startAdvertising(QLowEnergyAdvertisingParameters(), adv, adv);
}

void scriptedmachine::notify(const QByteArray &value, int index)
{
    if (service && index < notifyUuids.size())
        service->writeCharacteristic(notifyUuids.at(index), value);
}

QBluetoothAddress scriptedmachine::address() const
{
    return controller->localAddress();
}

QList<QByteArray> scriptedmachine::takeReceived()
{
    QList<QByteArray> r;
    r.swap(received);
    return r;
}

QBluetoothDeviceInfo lowEnergyDevice(const QBluetoothAddress &address, const QString &name)
{
    QBluetoothDeviceInfo info(address, name, 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    return info;
}
