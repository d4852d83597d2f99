/*
 * Looks up a descriptor's standard name, empty for UUIDs without a 16-bit form.
 */
#include "gattdescriptor.h"

QString gattdescriptor::name() const
{
    bool ok = false;
    const quint16 shortId = m_uuid.toUInt16(&ok);
    if (!ok)
        return QString();
    return QBluetoothUuid::descriptorToString(QBluetoothUuid::DescriptorType(shortId));
}
