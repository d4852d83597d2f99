#pragma once

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QLowEnergyCharacteristic>
#include <QMetaType>
#include <QString>

// A characteristic as the seam hands it around. Qt's QLowEnergyCharacteristic can only be made
// by Qt's own controller, so both backends describe characteristics with this plain value.
class gattcharacteristic
{
public:
    gattcharacteristic() = default;
    gattcharacteristic(const QBluetoothUuid &uuid, QLowEnergyCharacteristic::PropertyTypes properties,
                       const QByteArray &value = QByteArray(),
                       const QList<QBluetoothUuid> &descriptors = QList<QBluetoothUuid>());

    bool isValid() const { return !m_uuid.isNull(); }
    QBluetoothUuid uuid() const { return m_uuid; }
    QString name() const;
    QLowEnergyCharacteristic::PropertyTypes properties() const { return m_properties; }
    QByteArray value() const { return m_value; }
    QList<QBluetoothUuid> descriptors() const { return m_descriptors; }

    bool operator==(const gattcharacteristic &other) const { return m_uuid == other.m_uuid; }

private:
    QBluetoothUuid m_uuid;
    QLowEnergyCharacteristic::PropertyTypes m_properties;
    QByteArray m_value;
    QList<QBluetoothUuid> m_descriptors;
};

Q_DECLARE_METATYPE(gattcharacteristic)
