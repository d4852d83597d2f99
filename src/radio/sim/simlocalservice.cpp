#include "simlocalservice.h"

#include "simcentral.h"
#include "simperipheral.h"
#include "simradio.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>

simlocalservice::simlocalservice(simperipheral *owner, const QLowEnergyServiceData &data, QObject *parent)
    : lelocalservice(parent), m_owner(owner), m_data(data)
{
    for (const QLowEnergyCharacteristicData &c : m_data.characteristics())
        m_values[c.uuid()] = c.value();
}

QString simlocalservice::serviceName() const
{
    bool ok = false;
    const quint16 id = m_data.uuid().toUInt16(&ok);
    return ok ? QBluetoothUuid::serviceClassToString(QBluetoothUuid::ServiceClassUuid(id)) : QString();
}

QLowEnergyCharacteristicData simlocalservice::find(const QBluetoothUuid &uuid) const
{
    for (const QLowEnergyCharacteristicData &c : m_data.characteristics())
        if (c.uuid() == uuid)
            return c;
    return QLowEnergyCharacteristicData();
}

QList<gattcharacteristic> simlocalservice::characteristics() const
{
    QList<gattcharacteristic> result;
    for (const QLowEnergyCharacteristicData &c : m_data.characteristics())
        result << characteristic(c.uuid());
    return result;
}

gattcharacteristic simlocalservice::characteristic(const QBluetoothUuid &uuid) const
{
    const QLowEnergyCharacteristicData c = find(uuid);
    if (!c.isValid())
        return gattcharacteristic();
    QList<QBluetoothUuid> descriptors;
    for (const QLowEnergyDescriptorData &d : c.descriptors())
        descriptors << d.uuid();
    return gattcharacteristic(c.uuid(), c.properties(), m_values.value(uuid), descriptors);
}

void simlocalservice::invalidate()
{
    m_state = QLowEnergyService::InvalidService;
    m_subscriptions.clear();
}

void simlocalservice::dropCentral(const QBluetoothAddress &central)
{
    m_subscriptions.remove(central.toUInt64());
}

void simlocalservice::writeCharacteristic(const QBluetoothUuid &uuid, const QByteArray &value)
{
    if (m_state != QLowEnergyService::LocalService || !find(uuid).isValid())
        return;
    m_values[uuid] = value;
    for (const QBluetoothAddress &central : m_owner->centrals())
        notify(central, uuid, value);
}

void simlocalservice::writeCharacteristicTo(const QBluetoothAddress &central, const QBluetoothUuid &uuid,
                                            const QByteArray &value)
{
    if (m_state != QLowEnergyService::LocalService || !find(uuid).isValid())
        return;
    m_values[uuid] = value;
    notify(central, uuid, value);
}

void simlocalservice::notify(const QBluetoothAddress &central, const QBluetoothUuid &uuid, const QByteArray &value)
{
    const QByteArray cccd = m_subscriptions.value(central.toUInt64()).value(uuid);
    if (cccd.isEmpty() || (static_cast<quint8>(cccd.at(0)) & 0x03) == 0)
        return;
    simcentral *c = m_owner->linkedCentral(central);
    if (!c)
        return;
    const int copies = 1 + m_owner->air()->repeatNotifications(m_owner->localAddress());
    for (int i = 0; i < copies; ++i)
        c->notify(serviceUuid(), uuid, value);
}

bool simlocalservice::centralWrite(const QBluetoothAddress &central, const QBluetoothUuid &uuid,
                                   const QByteArray &value)
{
    const QLowEnergyCharacteristicData c = find(uuid);
    if (m_state != QLowEnergyService::LocalService || !c.isValid())
        return false;
    if (!(c.properties() & (QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::WriteNoResponse)))
        return false;
    m_values[uuid] = value;
    reportWrite(central, characteristic(uuid), value);
    return true;
}

bool simlocalservice::centralWriteDescriptor(const QBluetoothAddress &central, const QBluetoothUuid &uuid,
                                             const QBluetoothUuid &descriptor, const QByteArray &value)
{
    const QLowEnergyCharacteristicData c = find(uuid);
    if (m_state != QLowEnergyService::LocalService || !c.isValid())
        return false;
    bool found = false;
    for (const QLowEnergyDescriptorData &d : c.descriptors())
        found = found || d.uuid() == descriptor;
    if (!found)
        return false;
    if (descriptor == QBluetoothUuid(QBluetoothUuid::ClientCharacteristicConfiguration))
        m_subscriptions[central.toUInt64()][uuid] = value;
    reportDescriptorWrite(central, gattdescriptor(uuid, descriptor), value);
    return true;
}
