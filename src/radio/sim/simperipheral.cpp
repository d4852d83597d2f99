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
    return m_central ? m_central->localAddress() : QBluetoothAddress();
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
    if (m_state == QLowEnergyController::ConnectedState)
        return;
    if (m_air->advertisingFails()) {
        m_air->deliver(this, [this] {
            if (m_state == QLowEnergyController::ConnectedState)
                return;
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
    setState(QLowEnergyController::AdvertisingState);
    m_air->advertisingStarted(this);
}

void simperipheral::stopAdvertising()
{
    if (m_state == QLowEnergyController::AdvertisingState)
        setState(QLowEnergyController::UnconnectedState);
}

void simperipheral::disconnectFromDevice()
{
    if (m_state == QLowEnergyController::ConnectedState)
        breakLink();
    else
        stopAdvertising();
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
    return info;
}

void simperipheral::acceptCentral(simcentral *c)
{
    m_central = c;
    setState(QLowEnergyController::ConnectedState);
    emit connected();
}

void simperipheral::breakLink()
{
    if (m_central)
        m_central->breakLink();
}

void simperipheral::centralLost(simcentral *c)
{
    if (m_central != c)
        return;
    m_central = nullptr;
    m_air->deliver(this, [this] { linkBroken(); });
}

void simperipheral::linkBroken()
{
    if (m_central || m_state != QLowEnergyController::ConnectedState)
        return;
    // As Qt 5 does, a peripheral forgets its services and subscriptions when the central leaves.
    for (const QPointer<simlocalservice> &s : m_database)
        if (s)
            s->invalidate();
    m_database.clear();
    setState(QLowEnergyController::UnconnectedState);
    emit disconnected();
}
