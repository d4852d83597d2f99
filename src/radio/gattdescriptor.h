/*
 * Holds a descriptor as a copyable pair of UUIDs, registered with Qt's meta-type system so that a
 * QVariant can carry it.
 */
#pragma once

#include <QBluetoothUuid>
#include <QMetaType>
#include <QString>

// A descriptor of a characteristic, named by the characteristic it belongs to.
class gattdescriptor
{
public:
    gattdescriptor() = default;
    gattdescriptor(const QBluetoothUuid &characteristic, const QBluetoothUuid &uuid)
        : m_characteristic(characteristic), m_uuid(uuid)
    {
    }

    // Looks at the descriptor's own UUID alone; a null characteristic UUID does not make it
    // invalid.
    bool isValid() const { return !m_uuid.isNull(); }
    QBluetoothUuid characteristicUuid() const { return m_characteristic; }
    QBluetoothUuid uuid() const { return m_uuid; }
    QString name() const;

private:
    QBluetoothUuid m_characteristic;
    QBluetoothUuid m_uuid;
};

Q_DECLARE_METATYPE(gattdescriptor)
