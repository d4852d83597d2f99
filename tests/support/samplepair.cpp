#include "samplepair.h"

#include "lecentral.h"
#include "lelocalservice.h"
#include "leperipheral.h"
#include "leremoteservice.h"
#include "radio.h"

#include <QBluetoothDeviceInfo>
#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>
#include <QSignalSpy>
#include <QTest>

QBluetoothUuid sampleperipheral::serviceUuid()
{
    return QBluetoothUuid(QStringLiteral("6e400001-b5a3-f393-e0a9-e50e24dcca9e"));
}

QBluetoothUuid sampleperipheral::writeUuid()
{
    return QBluetoothUuid(QStringLiteral("6e400002-b5a3-f393-e0a9-e50e24dcca9e"));
}

QBluetoothUuid sampleperipheral::notifyUuid()
{
    return QBluetoothUuid(QStringLiteral("6e400003-b5a3-f393-e0a9-e50e24dcca9e"));
}

sampleperipheral::sampleperipheral(const QString &name, QObject *parent)
    : QObject(parent), controller(radio::current()->createPeripheral(this))
{
    setObjectName(name);
    connect(controller, &leperipheral::disconnected, this, &sampleperipheral::advertise);
    advertise();
}

void sampleperipheral::advertise()
{
    QLowEnergyCharacteristicData write;
    write.setUuid(writeUuid());
    write.setProperties(QLowEnergyCharacteristic::Write);
    QLowEnergyCharacteristicData notify;
    notify.setUuid(notifyUuid());
    notify.setProperties(QLowEnergyCharacteristic::Notify);
    notify.addDescriptor(QLowEnergyDescriptorData(QBluetoothUuid::ClientCharacteristicConfiguration, QByteArray(2, 0)));
    QLowEnergyServiceData data;
    data.setType(QLowEnergyServiceData::ServiceTypePrimary);
    data.setUuid(serviceUuid());
    data.addCharacteristic(write);
    data.addCharacteristic(notify);

    service = controller->addService(data, this);
    connect(service, &lelocalservice::characteristicChanged, this, [this](const gattcharacteristic &, const QByteArray &v) {
        received << v;
        if (echo)
            service->writeCharacteristic(notifyUuid(), v);
    });
    QLowEnergyAdvertisingData adv;
    adv.setLocalName(objectName());
    adv.setServices({serviceUuid()});
    controller->startAdvertising(QLowEnergyAdvertisingParameters(), adv, adv);
}

samplecentral::samplecentral(const QBluetoothDeviceInfo &remote, QObject *parent)
    : QObject(parent), link(radio::current()->createCentral(remote, this))
{
}

bool samplecentral::connectAndSubscribe(int timeoutMs)
{
    QSignalSpy connected(link, &lecentral::connected);
    link->connectToDevice();
    if (!connected.wait(timeoutMs))
        return false;
    QSignalSpy discovered(link, &lecentral::discoveryFinished);
    link->discoverServices();
    if (!discovered.wait(timeoutMs))
        return false;
    service = link->createServiceObject(sampleperipheral::serviceUuid(), this);
    if (!service)
        return false;
    connect(service, &leremoteservice::characteristicChanged, this,
            [this](const gattcharacteristic &, const QByteArray &v) { notifications << v; });
    service->discoverDetails();
    if (!QTest::qWaitFor([this] { return service->state() == QLowEnergyService::ServiceDiscovered; }, timeoutMs))
        return false;
    QSignalSpy subscribed(service, &leremoteservice::descriptorWritten);
    service->writeDescriptor(sampleperipheral::notifyUuid(),
                             QBluetoothUuid(QBluetoothUuid::ClientCharacteristicConfiguration), QByteArray::fromHex("0100"));
    return subscribed.wait(timeoutMs);
}
