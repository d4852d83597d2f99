/*
 * Stores a characteristic's description as a plain value and looks up its standard name.
 */
#include "gattcharacteristic.h"

gattcharacteristic::gattcharacteristic(const QBluetoothUuid &uuid,
                                       QLowEnergyCharacteristic::PropertyTypes properties,
                                       const QByteArray &value, const QList<QBluetoothUuid> &descriptors)
    : m_uuid(uuid), m_properties(properties), m_value(value), m_descriptors(descriptors)
{
}

QString gattcharacteristic::name() const
{
    bool ok = false;
    const quint16 shortId = m_uuid.toUInt16(&ok);
    // A UUID without a 16-bit form cannot be looked up in Qt's table of assigned numbers, so its
    // name is empty.
    if (!ok)
        return QString();
    return QBluetoothUuid::characteristicToString(QBluetoothUuid::CharacteristicType(shortId));
}
