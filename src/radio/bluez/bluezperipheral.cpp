#include "bluezperipheral.h"

#include "bluezadvertisement.h"
#include "bluezbusowner.h"
#include "bluezdbus.h"
#include "bluezgattapplications.h"
#include "bluezhcilinks.h"
#include "bluezlocalservice.h"
#include "bluezradio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDBusArgument>
#include <QDBusError>
#include <QDBusVirtualObject>
#include <QDebug>

#include <algorithm>

// Every object of one peripheral (its advertisement and its GATT applications) lives below one
// path; this hands their messages to the peripheral.
class bluezobjecttree : public QDBusVirtualObject
{
public:
    explicit bluezobjecttree(bluezperipheral *owner) : QDBusVirtualObject(owner), peripheral(owner) {}
    QString introspect(const QString &path) const override { return peripheral->introspect(path); }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &) override
    {
        return peripheral->handleMessage(message);
    }

private:
    bluezperipheral *peripheral;
};

namespace {
int nextPeripheral = 0;

// The kernel's default rotation time of an advertisement under software rotation is 2 s.
constexpr int advertiseAgainMs = 3000;
} // namespace

namespace {
QList<bluezperipheral *> &livePeripherals()
{
    static QList<bluezperipheral *> all;
    return all;
}
} // namespace

bluezperipheral::bluezperipheral(bluezradio *owner, const QDBusConnection &bus, const QString &adapterPath,
                                 const QBluetoothAddress &adapterAddress, QObject *parent)
    : leperipheral(parent), m_owner(owner), m_bus(bus), m_adapterPath(adapterPath), m_address(adapterAddress)
{
    bluezdbus::registerTypes();
    m_basePath = QStringLiteral("/org/kestrun/peripheral") + QString::number(nextPeripheral++);
    m_tree = new bluezobjecttree(this);
    if (!m_bus.registerVirtualObject(m_basePath, m_tree, QDBusConnection::SubPath))
        qDebug().noquote() << "bluez peripheral: cannot publish" << m_basePath << m_bus.lastError().message();
    m_applications = new bluezgattapplications(m_bus, m_adapterPath, this);
    connect(m_applications, &bluezgattapplications::usedBy, this, &bluezperipheral::gattAccess);
    connect(m_applications, &bluezgattapplications::refused, this, &bluezperipheral::applicationRefused);
    m_advertisement = new bluezadvertisement(m_bus, m_adapterPath, this);
    connect(m_advertisement, &bluezadvertisement::released, this, &bluezperipheral::advertisementReleased);
    connect(m_advertisement, &bluezadvertisement::refused, this, &bluezperipheral::advertisementRefused);
    m_stack = new bluezbusowner(m_bus, this);
    connect(m_stack, &bluezbusowner::deviceConnection, this, &bluezperipheral::deviceConnection);
    connect(m_stack, &bluezbusowner::stackLeft, this, &bluezperipheral::stackLeft);
    connect(m_stack, &bluezbusowner::stackCame, this, &bluezperipheral::stackCame);
    // An adapter unplugged takes the registrations on it along, as a bluetoothd that ends does.
    connect(m_stack, &bluezbusowner::adapterLeft, this, [this](const QString &path) {
        if (path == m_adapterPath)
            stackLeft();
    });
    connect(m_stack, &bluezbusowner::adapterCame, this, [this](const QString &path) {
        if (path == m_adapterPath)
            stackCame();
    });
    m_awaitAdapter.setInterval(500);
    connect(&m_awaitAdapter, &QTimer::timeout, this, [this] {
        if (adapterServes()) {
            m_awaitAdapter.stop();
            registerWithStack();
        } else if (++m_awaitTries >= 120) {
            m_awaitAdapter.stop();
            qDebug().noquote() << "bluez peripheral: no" << m_adapterPath << "to register on after 60 s";
        }
    });
    // The program ends through its event loop more often than through this destructor.
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &bluezperipheral::releaseCentralsNow);
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, m_advertisement,
                &bluezadvertisement::restoreAdapterName);
    }
    m_advertiseAgain.setSingleShot(true);
    m_advertiseAgain.setInterval(advertiseAgainMs);
    connect(&m_advertiseAgain, &QTimer::timeout, this, [this] {
        if (!roomForMore())
            return;
        qDebug().noquote() << "bluez peripheral: advertisement registered again after a central left";
        m_advertisement->withdraw();
        registerAdvertisement();
    });
    livePeripherals().append(this);
}

QList<QDBusPendingCall> bluezperipheral::endLinks()
{
    QList<QDBusPendingCall> pending;
    if (m_released)
        return pending;
    m_released = true;
    for (const QString &path : qAsConst(m_centralPaths)) {
        qDebug().noquote() << "bluez peripheral: ending the link of central"
                           << QBluetoothAddress(bluezdbus::addressOfDevicePath(path)).toString() << "before leaving";
        QDBusMessage call =
            QDBusMessage::createMethodCall(bluezdbus::service, path, bluezdbus::device, QStringLiteral("Disconnect"));
        pending << m_bus.asyncCall(call, 3000);
    }
    return pending;
}

// bluetoothd answers a Disconnect once the link is down. Its own calls into the program (a write
// from a central, a subscription) are answered meanwhile: one left without an answer when the
// program leaves has hung bluetoothd 5.66 for good.
void bluezperipheral::awaitLinksEnded(const QList<QDBusPendingCall> &pending)
{
    QElapsedTimer waited;
    waited.start();
    auto allDone = [&] {
        return std::all_of(pending.cbegin(), pending.cend(), [](const QDBusPendingCall &c) { return c.isFinished(); });
    };
    while (!allDone() && waited.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
}

void bluezperipheral::releaseAllCentralsNow()
{
    QList<QDBusPendingCall> pending;
    for (bluezperipheral *p : livePeripherals())
        pending += p->endLinks();
    awaitLinksEnded(pending);
}

void bluezperipheral::releaseCentralsNow()
{
    awaitLinksEnded(endLinks());
}

bluezperipheral::~bluezperipheral()
{
    livePeripherals().removeAll(this);
    // No waiting in a destructor: the links are asked to end, and go with the program.
    endLinks();
    m_advertisement->restoreAdapterName();
    m_advertisement->withdraw();
    m_applications->invalidateAll();
    m_bus.unregisterObject(m_basePath, QDBusConnection::UnregisterTree);
}

void bluezperipheral::setState(QLowEnergyController::ControllerState s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

void bluezperipheral::fail(QLowEnergyController::Error e, const QString &text)
{
    qDebug().noquote() << "bluez peripheral:" << text;
    m_error = e;
    m_errorString = text;
    emit leperipheral::error(e);
}

lelocalservice *bluezperipheral::addService(const QLowEnergyServiceData &data, QObject *parent)
{
    if (!data.isValid())
        return nullptr;
    const QString path = m_basePath + QStringLiteral("/app") + QString::number(m_nextObject++);
    return m_applications->add(data, path, parent ? parent : this);
}

// Advertised over a database without it, PaceRelay would bring centrals to nothing: the
// advertisement is withdrawn and the owner told, so that it adds the service again.
void bluezperipheral::applicationRefused(const QString &text)
{
    m_advertisement->withdraw();
    if (m_state == QLowEnergyController::AdvertisingState)
        setState(QLowEnergyController::UnconnectedState);
    fail(QLowEnergyController::AdvertisingError, text);
}

void bluezperipheral::startAdvertising(const QLowEnergyAdvertisingParameters &parameters,
                                       const QLowEnergyAdvertisingData &advertisingData,
                                       const QLowEnergyAdvertisingData &scanResponseData)
{
    if (m_state == QLowEnergyController::ConnectedState && m_centralPaths.size() >= m_maxCentrals)
        return;
    m_advertisement->setData(parameters, advertisingData, scanResponseData);
    m_advertisingWanted = true;
    m_advertisement->withdraw();
    if (m_state == QLowEnergyController::ConnectedState) {
        registerAdvertisement();
        return;
    }
    setState(QLowEnergyController::AdvertisingState);
    m_advertisement->nameAdapter(advertisingData.localName().isEmpty() ? scanResponseData.localName()
                                                                       : advertisingData.localName());
    registerAdvertisement();
}

void bluezperipheral::registerAdvertisement()
{
    m_releasedWhileAdvertising = false;
    // Registered when the stack is back (registerWithStack).
    if (!m_heldByStack)
        return;
    m_advertisement->registerAt(m_basePath + QStringLiteral("/advert") + QString::number(m_nextObject++));
}

void bluezperipheral::advertisementReleased()
{
    m_releasedWhileAdvertising = m_state == QLowEnergyController::AdvertisingState;
    if (m_state == QLowEnergyController::AdvertisingState)
        setState(QLowEnergyController::UnconnectedState);
    advertiseWhileRoomLeft();
}

void bluezperipheral::advertisementRefused(const QDBusError &error)
{
    if (m_state == QLowEnergyController::ConnectedState) {
        // Advertising beside the centrals already served: they stay, only no more can come.
        qDebug().noquote() << "bluez peripheral: advertising for more centrals refused:" << error.name()
                           << error.message();
        return;
    }
    if (m_state == QLowEnergyController::AdvertisingState)
        setState(QLowEnergyController::UnconnectedState);
    fail(QLowEnergyController::AdvertisingError,
         QStringLiteral("advertising refused: ") + error.name() + QStringLiteral(" ") + error.message());
}

void bluezperipheral::stopAdvertising()
{
    m_advertisingWanted = false;
    m_advertisement->withdraw();
    if (m_state == QLowEnergyController::AdvertisingState)
        setState(QLowEnergyController::UnconnectedState);
}

void bluezperipheral::disconnectFromDevice()
{
    if (m_state != QLowEnergyController::ConnectedState) {
        stopAdvertising();
        return;
    }
    m_advertisingWanted = false;
    m_advertisement->withdraw();
    for (const QString &path : qAsConst(m_centralPaths)) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(bluezdbus::service, path, bluezdbus::device, QStringLiteral("Disconnect"));
        m_bus.asyncCall(call, 10000);
    }
}

QList<QBluetoothAddress> bluezperipheral::centrals() const
{
    QList<QBluetoothAddress> result;
    for (const QString &path : m_centralPaths)
        result << QBluetoothAddress(bluezdbus::addressOfDevicePath(path));
    return result;
}

bool bluezperipheral::handleMessage(const QDBusMessage &message)
{
    const QString path = message.path();
    if (m_advertisement->isAt(path))
        return m_advertisement->handleMessage(message);
    if (bluezlocalservice *s = m_applications->serviceAt(path))
        return s->handleMessage(message);
    if (message.type() == QDBusMessage::MethodCallMessage) {
        m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                            QStringLiteral("no such object: ") + path));
        return true;
    }
    return false;
}

QString bluezperipheral::introspect(const QString &path) const
{
    if (path == m_basePath) {
        QString xml;
        if (!m_advertisement->path().isEmpty())
            xml += bluezdbus::introspectNode(m_advertisement->path().section(QLatin1Char('/'), -1));
        for (const QString &application : m_applications->livePaths())
            xml += bluezdbus::introspectNode(application.section(QLatin1Char('/'), -1));
        return xml;
    }
    if (m_advertisement->isAt(path))
        return m_advertisement->introspect();
    if (const bluezlocalservice *s = m_applications->serviceAt(path))
        return s->introspect(path);
    return QString();
}

void bluezperipheral::deviceConnection(const QString &devicePath, bool isConnected)
{
    if (!devicePath.startsWith(m_adapterPath + QStringLiteral("/dev_")))
        return;
    if (!isConnected) {
        linkLost(devicePath);
        return;
    }
    if (!takesCentral(devicePath))
        return;
    const QBluetoothAddress address(bluezdbus::addressOfDevicePath(devicePath));
    // The program's own central links (to the machine) come up on the same adapter.
    if (opensLink(address))
        return;
    acceptCentral(devicePath);
}

bool bluezperipheral::opensLink(const QBluetoothAddress &address) const
{
    const bluezhcilinks::direction direction = bluezhcilinks::of(m_adapterPath, address);
    if (direction != bluezhcilinks::direction::unknown)
        return direction == bluezhcilinks::direction::outgoing;
    // Without the kernel's word, a link this process opened as a central is not a central of ours.
    return m_owner && m_owner->isCentralTarget(address);
}

void bluezperipheral::gattAccess(const QString &devicePath)
{
    if (takesCentral(devicePath))
        acceptCentral(devicePath);
}

bool bluezperipheral::takesCentral(const QString &devicePath) const
{
    if (!devicePath.startsWith(m_adapterPath + QStringLiteral("/dev_")) || m_centralPaths.contains(devicePath))
        return false;
    if (m_state == QLowEnergyController::AdvertisingState)
        return true;
    return roomForMore();
}

bool bluezperipheral::roomForMore() const
{
    return m_state == QLowEnergyController::ConnectedState && m_advertisingWanted &&
           m_centralPaths.size() < m_maxCentrals;
}

void bluezperipheral::acceptCentral(const QString &devicePath)
{
    const bool first = m_centralPaths.isEmpty();
    m_centralPaths << devicePath;
    const QBluetoothAddress central(bluezdbus::addressOfDevicePath(devicePath));
    if (first)
        m_remote = central;
    // The controller stops advertising when a central connects: below the limit the
    // advertisement is registered again, which makes it advertise again; at the limit (one, as
    // Qt's peripheral has) it is withdrawn.
    m_advertiseAgain.stop();
    m_advertisement->withdraw();
    if (m_centralPaths.size() < m_maxCentrals)
        registerAdvertisement();
    qDebug().noquote() << "bluez peripheral: central" << central.toString() << "connected on" << m_adapterPath;
    setState(QLowEnergyController::ConnectedState);
    emit centralConnected(central);
    if (first)
        emit connected();
}

void bluezperipheral::linkLost(const QString &devicePath)
{
    const int index = m_centralPaths.indexOf(devicePath);
    if (index < 0)
        return;
    m_centralPaths.removeAt(index);
    const QBluetoothAddress gone(bluezdbus::addressOfDevicePath(devicePath));
    qDebug().noquote() << "bluez peripheral: central" << gone.toString() << "left";
    if (!m_centralPaths.isEmpty()) {
        m_remote = QBluetoothAddress(bluezdbus::addressOfDevicePath(m_centralPaths.first()));
        emit centralDisconnected(gone);
        // On a controller without extended advertising the kernel takes advertising up again
        // after a link ends with the advertisement numbered as the one it had when the link came.
        // When that number is gone (bluetoothd numbered a registration afresh), it advertises
        // non-connectable, and a new registration made while its 2-s rotation timer runs is
        // never scheduled: the controller stays silent (seen on BlueZ 5.66 with Linux 6.1).
        // Registered again now, and once more when that timer has run out, it is advertised.
        if (roomForMore()) {
            m_advertisement->withdraw();
            registerAdvertisement();
            m_advertiseAgain.start();
        }
        return;
    }
    m_remote = QBluetoothAddress();
    m_advertiseAgain.stop();
    // As Qt's peripheral does, it advertises no more until told again. The services stay
    // registered, at their handles; bluetoothd ends the central's subscriptions.
    m_advertisingWanted = false;
    m_advertisement->withdraw();
    setState(QLowEnergyController::UnconnectedState);
    emit centralDisconnected(gone);
    emit disconnected();
}

void bluezperipheral::advertiseWhileRoomLeft()
{
    if (roomForMore() && m_advertisement->path().isEmpty())
        registerAdvertisement();
}

void bluezperipheral::stackLeft()
{
    if (!m_heldByStack)
        return;
    m_heldByStack = false;
    // A bluetoothd that ends with TERM releases the advertisement first; the next one gets it all
    // the same.
    m_advertiseOnReturn = m_state == QLowEnergyController::AdvertisingState || m_releasedWhileAdvertising;
    qDebug().noquote() << "bluez peripheral: bluetoothd ended";
    m_advertisement->forget();
    m_applications->registrationsLost();
    m_applications->setHeld(false);
    // Its centrals went with it.
    m_advertisingWanted = false;
    const QStringList centrals = m_centralPaths;
    for (const QString &path : centrals)
        linkLost(path);
}

void bluezperipheral::stackCame()
{
    if (m_heldByStack || m_awaitAdapter.isActive())
        return;
    if (adapterServes()) {
        registerWithStack();
        return;
    }
    qDebug().noquote() << "bluez peripheral: waiting for" << m_adapterPath;
    m_awaitTries = 0;
    m_awaitAdapter.start();
}

bool bluezperipheral::adapterServes() const
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, QStringLiteral("/"),
                                                       bluezdbus::objectManager, QStringLiteral("GetManagedObjects"));
    call.setAutoStartService(false);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const bluezdbus::objectmap objects = qdbus_cast<bluezdbus::objectmap>(reply.arguments().at(0));
    const bluezdbus::interfacemap mine = objects.value(QDBusObjectPath(m_adapterPath));
    return mine.contains(QStringLiteral("org.bluez.GattManager1")) &&
           mine.contains(QStringLiteral("org.bluez.LEAdvertisingManager1"));
}

void bluezperipheral::registerWithStack()
{
    m_heldByStack = true;
    qDebug().noquote() << "bluez peripheral: bluetoothd started, registering the services again";
    m_applications->setHeld(true);
    m_applications->registerAgain();
    const bool advertise = m_advertiseOnReturn || m_state == QLowEnergyController::AdvertisingState;
    m_advertiseOnReturn = false;
    if (advertise && m_state != QLowEnergyController::ConnectedState && m_advertisement->path().isEmpty()) {
        m_advertisingWanted = true;
        setState(QLowEnergyController::AdvertisingState);
        registerAdvertisement();
    }
}
