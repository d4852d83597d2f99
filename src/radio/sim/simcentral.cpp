#include "simcentral.h"

#include "simlocalservice.h"
#include "simperipheral.h"
#include "simradio.h"
#include "simremoteservice.h"

simcentral::simcentral(simradio *air, const QBluetoothDeviceInfo &remote, QObject *parent)
    : lecentral(parent), m_air(air), m_remote(remote), m_local(air->allocateAddress())
{
    m_air->addCentral(this);
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_state == QLowEnergyController::ConnectingState)
            fail(QLowEnergyController::ConnectionError, QStringLiteral("Connection timed out"));
    });
}

simcentral::~simcentral()
{
    // Releasing the controller ends the link, as on a real stack.
    if (m_peer)
        m_peer->centralLost(this);
}

void simcentral::setState(QLowEnergyController::ControllerState s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

void simcentral::fail(QLowEnergyController::Error e, const QString &text)
{
    m_error = e;
    m_errorString = text;
    setState(QLowEnergyController::UnconnectedState);
    emit lecentral::error(e);
}

void simcentral::connectToDevice()
{
    if (m_state != QLowEnergyController::UnconnectedState)
        return;
    m_error = QLowEnergyController::NoError;
    m_errorString.clear();
    setState(QLowEnergyController::ConnectingState);
    m_connectTimer.start(m_air->connectTimeout());
    m_air->deliver(this, [this] {
        if (m_state != QLowEnergyController::ConnectingState)
            return;
        simperipheral *p = m_air->findAdvertiser(m_remote.address());
        if (!p)
            return; // the connect timer reports the failure, as a real stack would after a while
        m_connectTimer.stop();
        m_peer = p;
        p->acceptCentral(this);
        setState(QLowEnergyController::ConnectedState);
        emit connected();
    });
}

void simcentral::disconnectFromDevice()
{
    if (m_state == QLowEnergyController::UnconnectedState)
        return;
    if (!m_peer) {
        m_connectTimer.stop();
        setState(QLowEnergyController::UnconnectedState);
        return;
    }
    setState(QLowEnergyController::ClosingState);
    // Only this central's link: the peripheral's other centrals stay.
    m_air->deliver(this, [this] { breakLink(); });
}

void simcentral::discoverServices()
{
    if (!m_peer || m_state != QLowEnergyController::ConnectedState)
        return;
    setState(QLowEnergyController::DiscoveringState);
    m_air->deliver(this, [this] {
        if (!m_peer || m_state != QLowEnergyController::DiscoveringState)
            return;
        m_services.clear();
        for (simlocalservice *s : m_peer->database())
            m_services << s->serviceUuid();
        for (const QBluetoothUuid &u : m_services) {
            emit serviceDiscovered(u);
            if (m_state != QLowEnergyController::DiscoveringState)
                return;
        }
        setState(QLowEnergyController::DiscoveredState);
        emit discoveryFinished();
    });
}

leremoteservice *simcentral::createServiceObject(const QBluetoothUuid &service, QObject *parent)
{
    if (!m_services.contains(service))
        return nullptr;
    auto *s = new simremoteservice(this, service, parent);
    m_serviceObjects.removeAll(QPointer<simremoteservice>());
    m_serviceObjects << s;
    return s;
}

void simcentral::breakLink()
{
    m_connectTimer.stop();
    simperipheral *p = m_peer;
    m_peer = nullptr;
    if (p)
        p->centralLost(this);
    const bool wasUp = p || m_state != QLowEnergyController::UnconnectedState;
    if (!wasUp)
        return;
    for (const QPointer<simremoteservice> &s : m_serviceObjects)
        if (s)
            s->invalidate();
    // A dropped link is noticed by the stack a moment later, never inside the caller's frame.
    m_air->deliver(this, [this] {
        if (m_peer || m_state == QLowEnergyController::UnconnectedState)
            return;
        m_services.clear();
        setState(QLowEnergyController::UnconnectedState);
        emit disconnected();
    });
}

void simcentral::notify(const QBluetoothUuid &service, const QBluetoothUuid &characteristic, const QByteArray &value)
{
    for (const QPointer<simremoteservice> &s : m_serviceObjects) {
        if (s && s->serviceUuid() == service)
            s->deliverNotification(characteristic, value);
    }
}
