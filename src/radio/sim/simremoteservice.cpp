#include "simremoteservice.h"

#include "simcentral.h"
#include "simlocalservice.h"
#include "simperipheral.h"
#include "simradio.h"

simremoteservice::simremoteservice(simcentral *link, const QBluetoothUuid &uuid, QObject *parent)
    : leremoteservice(parent), m_link(link), m_uuid(uuid)
{
}

QString simremoteservice::serviceName() const
{
    bool ok = false;
    const quint16 id = m_uuid.toUInt16(&ok);
    return ok ? QBluetoothUuid::serviceClassToString(QBluetoothUuid::ServiceClassUuid(id)) : QString();
}

simlocalservice *simremoteservice::remote() const
{
    if (!m_link || m_state == QLowEnergyService::InvalidService)
        return nullptr;
    simperipheral *p = m_link->linkedPeripheral();
    return p ? p->service(m_uuid) : nullptr;
}

void simremoteservice::setState(QLowEnergyService::ServiceState s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

void simremoteservice::fail(QLowEnergyService::ServiceError e)
{
    m_error = e;
    emit leremoteservice::error(e);
}

void simremoteservice::invalidate()
{
    if (m_state == QLowEnergyService::InvalidService)
        return;
    m_link->air()->deliver(this, [this] { setState(QLowEnergyService::InvalidService); });
    m_state = QLowEnergyService::InvalidService;
}

void simremoteservice::discoverDetails()
{
    if (m_state != QLowEnergyService::DiscoveryRequired || !m_link)
        return;
    setState(QLowEnergyService::DiscoveringServices);
    m_link->air()->deliver(this, [this] {
        simlocalservice *s = remote();
        if (!s) {
            fail(QLowEnergyService::UnknownError);
            return;
        }
        m_characteristics = s->characteristics();
        setState(QLowEnergyService::ServiceDiscovered);
    });
}

gattcharacteristic simremoteservice::characteristic(const QBluetoothUuid &uuid) const
{
    for (const gattcharacteristic &c : m_characteristics)
        if (c.uuid() == uuid)
            return c;
    return gattcharacteristic();
}

void simremoteservice::remember(const QBluetoothUuid &uuid, const QByteArray &value)
{
    for (gattcharacteristic &c : m_characteristics)
        if (c.uuid() == uuid)
            c = gattcharacteristic(c.uuid(), c.properties(), value, c.descriptors());
}

void simremoteservice::readCharacteristic(const QBluetoothUuid &uuid)
{
    if (!m_link)
        return;
    m_link->air()->deliver(this, [this, uuid] {
        simlocalservice *s = remote();
        const gattcharacteristic c = characteristic(uuid);
        if (!s || !c.isValid() || !(c.properties() & QLowEnergyCharacteristic::Read)) {
            fail(QLowEnergyService::CharacteristicReadError);
            return;
        }
        const QByteArray value = s->value(uuid);
        remember(uuid, value);
        emit characteristicRead(characteristic(uuid), value);
    });
}

void simremoteservice::writeCharacteristic(const QBluetoothUuid &uuid, const QByteArray &value,
                                           QLowEnergyService::WriteMode mode)
{
    if (!m_link)
        return;
    simradio *air = m_link->air();
    air->deliver(this, [this, air, uuid, value, mode] {
        simlocalservice *s = remote();
        if (!s || !characteristic(uuid).isValid()) {
            fail(QLowEnergyService::CharacteristicWriteError);
            return;
        }
        const QBluetoothAddress peer = m_link->remoteAddress();
        const bool dropNow = air->takeDropOnWrite(peer);
        if (!s->centralWrite(m_link->localAddress(), uuid, value)) {
            fail(QLowEnergyService::CharacteristicWriteError);
            return;
        }
        if (dropNow) {
            air->dropLink(peer);
            return;
        }
        if (mode == QLowEnergyService::WriteWithResponse && air->confirmsWrites(peer)) {
            air->deliver(this, [this, uuid, value] {
                if (m_state != QLowEnergyService::InvalidService)
                    emit characteristicWritten(characteristic(uuid), value);
            });
        }
    });
}

void simremoteservice::writeDescriptor(const QBluetoothUuid &uuid, const QBluetoothUuid &descriptor,
                                       const QByteArray &value)
{
    if (!m_link)
        return;
    m_link->air()->deliver(this, [this, uuid, descriptor, value] {
        simlocalservice *s = remote();
        if (!s || !s->centralWriteDescriptor(m_link->localAddress(), uuid, descriptor, value)) {
            fail(QLowEnergyService::DescriptorWriteError);
            return;
        }
        m_link->air()->deliver(this, [this, uuid, descriptor, value] {
            if (m_state != QLowEnergyService::InvalidService)
                emit descriptorWritten(gattdescriptor(uuid, descriptor), value);
        });
    });
}

void simremoteservice::deliverNotification(const QBluetoothUuid &uuid, const QByteArray &value)
{
    if (m_state != QLowEnergyService::ServiceDiscovered || !m_link)
        return;
    m_link->air()->deliver(this, [this, uuid, value] {
        if (m_state != QLowEnergyService::ServiceDiscovered)
            return;
        remember(uuid, value);
        emit characteristicChanged(characteristic(uuid), value);
    });
}
