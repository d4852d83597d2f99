#include "simperipheral.h"

#include "simcentral.h"
#include "simlocalservice.h"
#include "simradio.h"

simperipheral::simperipheral(simradio *air, const QBluetoothAddress &address, QObject *parent)
    : leperipheral(parent), m_air(air), m_address(address)
{
    m_air->addPeripheral(this);
}

simperipheral::~simperipheral()
{
    breakLink();
}

QBluetoothAddress simperipheral::remoteAddress() const
{
    return m_links.isEmpty() ? QBluetoothAddress() : m_links.first().address;
}

QList<QBluetoothAddress> simperipheral::centrals() const
{
    QList<QBluetoothAddress> result;
    for (const link &l : m_links)
        result << l.address;
    return result;
}

QList<simcentral *> simperipheral::linkedCentrals() const
{
    QList<simcentral *> result;
    for (const link &l : m_links)
        if (l.alive)
            result << l.alive.data();
    return result;
}

simcentral *simperipheral::linkedCentral(const QBluetoothAddress &address) const
{
    for (const link &l : m_links)
        if (l.address == address)
            return l.alive.data();
    return nullptr;
}

void simperipheral::setState(QLowEnergyController::ControllerState s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

lelocalservice *simperipheral::addService(const QLowEnergyServiceData &data, QObject *parent)
{
    if (!data.isValid())
        return nullptr;
    // One live service per UUID: a service added again replaces the earlier one.
    for (QPointer<simlocalservice> &s : m_database) {
        if (s && s->serviceUuid() == data.uuid()) {
            s->invalidate();
            s = nullptr;
        }
    }
    m_database.removeAll(QPointer<simlocalservice>());
    auto *s = new simlocalservice(this, data, parent ? parent : this);
    m_database << s;
    return s;
}

QList<simlocalservice *> simperipheral::database() const
{
    QList<simlocalservice *> result;
    for (const QPointer<simlocalservice> &s : m_database)
        if (s && s->state() == QLowEnergyService::LocalService)
            result << s.data();
    return result;
}

simlocalservice *simperipheral::service(const QBluetoothUuid &uuid) const
{
    for (simlocalservice *s : database())
        if (s->serviceUuid() == uuid)
            return s;
    return nullptr;
}

void simperipheral::startAdvertising(const QLowEnergyAdvertisingParameters &parameters,
                                     const QLowEnergyAdvertisingData &advertisingData,
                                     const QLowEnergyAdvertisingData &scanResponseData)
{
    if (m_state == QLowEnergyController::ConnectedState && m_links.size() >= m_maxCentrals)
        return;
    if (m_air->advertisingFails()) {
        m_air->deliver(this, [this] {
            if (m_state == QLowEnergyController::ConnectedState)
                return;
            m_advertisingOn = false;
            m_advertisingWanted = false;
            setState(QLowEnergyController::UnconnectedState);
            m_error = QLowEnergyController::AdvertisingError;
            emit leperipheral::error(m_error);
            emit leperipheral::error(m_error);
        });
        return;
    }
    m_parameters = parameters;
    m_advertising = advertisingData;
    m_scanResponse = scanResponseData;
    m_advertisingWanted = true;
    if (m_state != QLowEnergyController::ConnectedState)
        setState(QLowEnergyController::AdvertisingState);
    announce();
}

void simperipheral::announce()
{
    m_advertisingOn = true;
    m_air->advertisingStarted(this);
}

void simperipheral::stopAdvertising()
{
    m_advertisingWanted = false;
    m_advertisingOn = false;
    if (m_state == QLowEnergyController::AdvertisingState)
        setState(QLowEnergyController::UnconnectedState);
}

void simperipheral::disconnectFromDevice()
{
    if (m_state == QLowEnergyController::ConnectedState) {
        m_advertisingWanted = false;
        m_advertisingOn = false;
        breakLink();
    } else {
        stopAdvertising();
    }
}

QBluetoothDeviceInfo simperipheral::deviceInfo() const
{
    QString name = m_advertising.localName();
    if (name.isEmpty())
        name = m_scanResponse.localName();
    QBluetoothDeviceInfo info(m_address, name, 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::LowEnergyCoreConfiguration);
    info.setRssi(m_air->rssi(m_address));
    info.setServiceUuids(m_advertising.services().toVector());
    for (const QLowEnergyAdvertisingData *d : {&m_advertising, &m_scanResponse})
        // Qt counts 0xFFFF as no identifier, though the air carries it: the data tells.
        if (!d->manufacturerData().isEmpty())
            info.setManufacturerData(d->manufacturerId(), d->manufacturerData());
    return info;
}

void simperipheral::acceptCentral(simcentral *c)
{
    const bool first = m_links.isEmpty();
    m_links << link{c, c, c->localAddress()};
    // As Qt 5 does with its one central: advertising ends once no place is left.
    if (m_links.size() >= m_maxCentrals) {
        m_advertisingOn = false;
        if (m_maxCentrals == 1)
            m_advertisingWanted = false;
    }
    setState(QLowEnergyController::ConnectedState);
    emit centralConnected(c->localAddress());
    if (first || m_maxCentrals == 1)
        emit connected();
}

void simperipheral::breakLink()
{
    for (simcentral *c : linkedCentrals())
        c->breakLink();
}

void simperipheral::centralLost(simcentral *c)
{
    for (int i = 0; i < m_links.size(); ++i) {
        if (m_links.at(i).central != c)
            continue;
        const QBluetoothAddress address = m_links.takeAt(i).address;
        for (const QPointer<simlocalservice> &s : m_database)
            if (s)
                s->dropCentral(address);
        m_air->deliver(this, [this, address] { centralGone(address); });
        return;
    }
}

void simperipheral::centralGone(const QBluetoothAddress &address)
{
    emit centralDisconnected(address);
    if (!m_links.isEmpty()) {
        if (m_advertisingWanted && !m_advertisingOn && m_links.size() < m_maxCentrals)
            announce();
        return;
    }
    if (m_state != QLowEnergyController::ConnectedState)
        return;
    // As Qt 5 does, a peripheral forgets its services and subscriptions when the last central
    // leaves, and advertises no more until told again.
    m_advertisingWanted = false;
    m_advertisingOn = false;
    for (const QPointer<simlocalservice> &s : m_database)
        if (s)
            s->invalidate();
    m_database.clear();
    setState(QLowEnergyController::UnconnectedState);
    emit disconnected();
}
