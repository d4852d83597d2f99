#include "foreignmachine.h"

#include <QLowEnergyCharacteristicData>

foreignmachine::foreignmachine(const QString &name, quint16 service, quint16 characteristic)
    : simmachine(name), serviceUuid(service), characteristicUuid(characteristic)
{
    powerOn();
}

QLowEnergyServiceData foreignmachine::serviceData() const
{
    QLowEnergyCharacteristicData c;
    c.setUuid(QBluetoothUuid(characteristicUuid));
    c.setProperties(QLowEnergyCharacteristic::Read);
    c.setValue(QByteArray(2, 0));
    QLowEnergyServiceData data;
    data.setType(QLowEnergyServiceData::ServiceTypePrimary);
    data.setUuid(QBluetoothUuid(serviceUuid));
    data.addCharacteristic(c);
    return data;
}
