/*
 * Supplies the shared parts of a local service: a fallback for addressed writes, and helpers that
 * report each write first without and then with the central's address.
 */
#include "lelocalservice.h"

lelocalservice::~lelocalservice() = default;

// Drops the address and takes the ordinary write path, which fits the default reachesOneCentral()
// of false.
void lelocalservice::writeCharacteristicTo(const QBluetoothAddress &, const QBluetoothUuid &characteristic,
                                           const QByteArray &value)
{
    writeCharacteristic(characteristic, value);
}

void lelocalservice::reportWrite(const QBluetoothAddress &central, const gattcharacteristic &characteristic,
                                 const QByteArray &value)
{
    emit characteristicChanged(characteristic, value);
    emit centralWrote(central, characteristic, value);
}

void lelocalservice::reportDescriptorWrite(const QBluetoothAddress &central, const gattdescriptor &descriptor,
                                           const QByteArray &value)
{
    emit descriptorWritten(descriptor, value);
    emit centralWroteDescriptor(central, descriptor, value);
}
