#include "simradio.h"

#include "adapterpoll.h"
#include "simcentral.h"
#include "simcentral.h"
#include "simperipheral.h"
#include "simrfcommserver.h"
#include "simrfcommsocket.h"
#include "simscanner.h"
#include "simsdpsearch.h"

#include <QSet>

simradio::simradio(QObject *parent) : QObject(parent)
{
    registerRadioMetaTypes();
    QBluetoothHostInfo adapter;
    adapter.setAddress(QBluetoothAddress(QStringLiteral("02:00:00:00:00:01")));
    adapter.setName(QStringLiteral("sim0"));
    m_adapters << adapter;
}

simradio::~simradio()
{
    if (radio::current() == this)
        radio::install(nullptr);
}

QList<QBluetoothHostInfo> simradio::localAdapters() const
{
    return m_adapters;
}

void simradio::setAdapters(const QList<QBluetoothHostInfo> &adapters)
{
    const bool wasAway = stackAway();
    m_adapters = adapters;
    stackMoved(wasAway);
}

stackwatch *simradio::createStackWatch(QObject *parent)
{
    auto *watch = new adapterpoll([this] { return stackState(); }, 0, parent);
    connect(this, &simradio::stackChanged, watch, &adapterpoll::check);
    return watch;
}

stackwatch::state simradio::stackState() const
{
    if (m_restarting)
        return stackwatch::Restarting;
    if (!m_adapterPresent || m_adapters.isEmpty())
        return stackwatch::AdapterMissing;
    return m_adapterPowered ? stackwatch::Ready : stackwatch::AdapterOff;
}

void simradio::setAdapterPresent(bool present)
{
    const bool wasAway = stackAway();
    m_adapterPresent = present;
    stackMoved(wasAway);
}

void simradio::setAdapterPowered(bool powered)
{
    const bool wasAway = stackAway();
    m_adapterPowered = powered;
    stackMoved(wasAway);
}

void simradio::restartStack(int gapMs)
{
    const bool wasAway = stackAway();
    m_restarting = true;
    stackMoved(wasAway);
    QTimer::singleShot(gapMs, this, [this] {
        m_restarting = false;
        stackMoved(true);
    });
}

void simradio::stackMoved(bool wasAway)
{
    if (stackAway() && !wasAway) {
        for (const QPointer<simcentral> &c : m_centrals)
            if (c && c->state() != QLowEnergyController::UnconnectedState)
                c->breakLink();
        for (const QPointer<simrfcommsocket> &s : m_sockets)
            if (s)
                s->breakLink();
        for (const QPointer<simscanner> &s : m_scanners)
            if (s && s->isActive())
                s->adapterLost();
    } else if (!stackAway() && wasAway) {
        for (simperipheral *p : advertisers())
            advertisingStarted(p);
    }
    emit stackChanged();
}

QString simradio::deviceName(const QBluetoothAddress &device) const
{
    return m_names.value(device.toUInt64());
}

devicescanner *simradio::createScanner(QObject *parent)
{
    return new simscanner(this, parent);
}

lecentral *simradio::createCentral(const QBluetoothDeviceInfo &remote, QObject *parent, const QBluetoothAddress &)
{
    return new simcentral(this, remote, parent);
}

leperipheral *simradio::createPeripheral(QObject *parent, const QBluetoothAddress &local)
{
    return new simperipheral(this, local.isNull() ? allocateAddress() : local, parent);
}

sdpsearch *simradio::createSdpSearch(QObject *parent, const QBluetoothAddress &)
{
    return new simsdpsearch(this, parent);
}

rfcommsocket *simradio::createRfcommSocket(QObject *parent)
{
    return new simrfcommsocket(this, parent);
}

rfcommserver *simradio::createRfcommServer(QObject *parent, const QBluetoothAddress &local)
{
    return new simrfcommserver(this, local.isNull() ? allocateAddress() : local, parent);
}

QBluetoothAddress simradio::allocateAddress()
{
    return QBluetoothAddress(m_nextAddress++);
}

void simradio::deliver(QObject *context, std::function<void()> fn, int extraDelay)
{
    QTimer::singleShot(m_latency + extraDelay, context, std::move(fn));
}

void simradio::setConfirmWrites(const QBluetoothAddress &peripheral, bool confirm)
{
    if (confirm)
        m_noConfirm.remove(peripheral.toUInt64());
    else
        m_noConfirm.insert(peripheral.toUInt64());
}

bool simradio::takeRefusal(const QBluetoothAddress &device)
{
    auto it = m_refusals.find(device.toUInt64());
    if (it == m_refusals.end() || *it <= 0)
        return false;
    --*it;
    return true;
}

void simradio::dropLink(const QBluetoothAddress &device)
{
    for (const QPointer<simperipheral> &p : m_peripherals) {
        if (p && p->localAddress() == device)
            p->breakLink();
    }
    for (const QPointer<simcentral> &c : m_centrals) {
        if (c && c->remoteAddress() == device)
            c->breakLink();
    }
    for (const QPointer<simrfcommsocket> &s : m_sockets) {
        if (s && (s->peerAddress() == device || s->localAddress() == device))
            s->breakLink();
    }
}

int simradio::linkCount() const
{
    int n = 0;
    for (const QPointer<simcentral> &c : m_centrals)
        if (c && c->linkedPeripheral())
            ++n;
    return n;
}

QList<simperipheral *> simradio::advertisers() const
{
    QList<simperipheral *> result;
    if (stackAway())
        return result;
    for (const QPointer<simperipheral> &p : m_peripherals)
        if (p && p->isAdvertising())
            result << p.data();
    return result;
}

simperipheral *simradio::findAdvertiser(const QBluetoothAddress &address) const
{
    if (stackAway())
        return nullptr;
    for (const QPointer<simperipheral> &p : m_peripherals)
        if (p && p->isAdvertising() && p->localAddress() == address)
            return p.data();
    return nullptr;
}

simrfcommserver *simradio::findServer(const QBluetoothAddress &address) const
{
    if (stackAway())
        return nullptr;
    for (const QPointer<simrfcommserver> &s : m_servers)
        if (s && s->isListening() && s->address() == address)
            return s.data();
    return nullptr;
}

QList<simrfcommserver *> simradio::servers() const
{
    QList<simrfcommserver *> result;
    if (stackAway())
        return result;
    for (const QPointer<simrfcommserver> &s : m_servers)
        if (s && s->isListening())
            result << s.data();
    return result;
}

template <typename T> static void addLive(QList<QPointer<T>> &list, T *item)
{
    list.erase(std::remove_if(list.begin(), list.end(), [](const QPointer<T> &p) { return p.isNull(); }), list.end());
    list << QPointer<T>(item);
}

void simradio::addPeripheral(simperipheral *p)
{
    addLive(m_peripherals, p);
}

void simradio::addScanner(simscanner *s)
{
    addLive(m_scanners, s);
}

void simradio::addServer(simrfcommserver *s)
{
    addLive(m_servers, s);
}

void simradio::addCentral(simcentral *c)
{
    addLive(m_centrals, c);
}

void simradio::addSocket(simrfcommsocket *s)
{
    addLive(m_sockets, s);
}

void simradio::advertisingStarted(simperipheral *p)
{
    if (stackAway())
        return;
    for (const QPointer<simscanner> &s : m_scanners)
        if (s && s->isActive())
            s->report(p->deviceInfo());
}

void simradio::listeningStarted(simrfcommserver *server)
{
    for (const QPointer<simscanner> &s : m_scanners)
        if (s && s->isActive())
            s->report(server->deviceInfo());
}
