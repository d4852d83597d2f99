#include "bluezperipheral.h"

#include "bluezbusowner.h"
#include "bluezdbus.h"
#include "bluezhcilinks.h"
#include "bluezlocalservice.h"
#include "bluezradio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDBusArgument>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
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

QString uuidText(const QBluetoothUuid &uuid)
{
    return uuid.toString().remove(QLatin1Char('{')).remove(QLatin1Char('}')).toLower();
}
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
    m_stack = new bluezbusowner(m_bus, this);
    connect(m_stack, &bluezbusowner::deviceConnection, this, &bluezperipheral::deviceConnection);
    connect(m_stack, &bluezbusowner::stackLeft, this, &bluezperipheral::stackLeft);
    connect(m_stack, &bluezbusowner::stackCame, this, &bluezperipheral::stackCame);
    // The program ends through its event loop more often than through this destructor.
    if (QCoreApplication::instance()) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &bluezperipheral::releaseCentralsNow);
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &bluezperipheral::restoreAdapterName);
    }
    m_advertiseAgain.setSingleShot(true);
    m_advertiseAgain.setInterval(advertiseAgainMs);
    connect(&m_advertiseAgain, &QTimer::timeout, this, [this] {
        if (!roomForMore())
            return;
        qDebug().noquote() << "bluez peripheral: advertisement registered again after a central left";
        dropAdvertisement();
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
    restoreAdapterName();
    dropAdvertisement();
    for (const QPointer<bluezlocalservice> &s : m_services)
        if (s)
            s->invalidate();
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
    // One live service per UUID: a service added again replaces the earlier one, so a central
    // that comes back finds exactly one of each.
    for (QPointer<bluezlocalservice> &s : m_services) {
        if (s && s->serviceUuid() == data.uuid()) {
            s->invalidate();
            s = nullptr;
        }
    }
    m_services.removeAll(QPointer<bluezlocalservice>());
    const QString path = m_basePath + QStringLiteral("/app") + QString::number(m_nextObject++);
    auto *s = new bluezlocalservice(this, data, path, parent ? parent : this);
    m_services << s;
    registerApplication(s);
    return s;
}

void bluezperipheral::registerApplication(bluezlocalservice *service)
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, m_adapterPath, bluezdbus::gattManager,
                                                       QStringLiteral("RegisterApplication"));
    call << QVariant::fromValue(QDBusObjectPath(service->applicationPath())) << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    QPointer<bluezlocalservice> guard(service);
    const QString path = service->applicationPath();
    service->registrationStarted();
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, guard, path](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const bool ok = !w->isError();
        // A service deleted meanwhile was unregistered on its way out; one replaced or forgotten
        // meanwhile is wanted no more.
        const bool wanted = guard && guard->state() == QLowEnergyService::LocalService;
        if (guard)
            guard->registrationFinished(ok);
        if (ok)
            return;
        const QString text = QStringLiteral("service ") + path + QStringLiteral(" refused: ") + w->error().name() +
                             QStringLiteral(" ") + w->error().message();
        if (!wanted) {
            qDebug().noquote() << "bluez peripheral:" << text;
            return;
        }
        // Advertised over a database without it, PaceRelay would bring centrals to nothing: the
        // advertisement is withdrawn and the owner told, so that it adds the service again.
        dropAdvertisement();
        if (m_state == QLowEnergyController::AdvertisingState)
            setState(QLowEnergyController::UnconnectedState);
        fail(QLowEnergyController::AdvertisingError, text);
    });
}

void bluezperipheral::unregisterApplication(const QString &applicationPath)
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, m_adapterPath, bluezdbus::gattManager,
                                                       QStringLiteral("UnregisterApplication"));
    call << QVariant::fromValue(QDBusObjectPath(applicationPath));
    m_bus.asyncCall(call, 10000);
}

void bluezperipheral::startAdvertising(const QLowEnergyAdvertisingParameters &parameters,
                                       const QLowEnergyAdvertisingData &advertisingData,
                                       const QLowEnergyAdvertisingData &scanResponseData)
{
    if (m_state == QLowEnergyController::ConnectedState && m_centralPaths.size() >= m_maxCentrals)
        return;
    m_parameters = parameters;
    m_advertising = advertisingData;
    m_scanResponse = scanResponseData;
    m_advertisingWanted = true;
    dropAdvertisement();
    if (m_state == QLowEnergyController::ConnectedState) {
        registerAdvertisement();
        return;
    }
    setState(QLowEnergyController::AdvertisingState);
    nameAdapter(advertisingData.localName().isEmpty() ? scanResponseData.localName() : advertisingData.localName());
    registerAdvertisement();
}

// bluetoothd serves the adapter's alias as the GAP Device Name, and a central's bluetoothd reads
// it on every connection and takes it as the device's name from then on: without this, a
// central that connected once finds "BlueZ 5.66" or the host's name where PaceRelay was, and an
// application (or a bridge) that looks for the name cannot find it again after a lost link.
// Qt's peripheral and a real machine serve their advertised name there.
void bluezperipheral::nameAdapter(const QString &name)
{
    if (name.isEmpty() || name == m_adapterName)
        return;
    if (!m_renamed) {
        QDBusMessage get = QDBusMessage::createMethodCall(bluezdbus::service, m_adapterPath, bluezdbus::properties,
                                                          QStringLiteral("GetAll"));
        get << bluezdbus::adapter;
        const QDBusMessage reply = m_bus.call(get, QDBus::Block, 5000);
        const QVariantMap props = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                                      ? qdbus_cast<QVariantMap>(reply.arguments().at(0))
                                      : QVariantMap();
        const QString alias = props.value(QStringLiteral("Alias")).toString();
        m_adapterName = alias;
        if (alias == name)
            return;
        // An alias equal to the system's name is no alias of its own: "" gives that back.
        m_previousAlias = alias == props.value(QStringLiteral("Name")).toString() ? QString() : alias;
        m_renamed = true;
    }
    m_adapterName = name;
    QDBusMessage set =
        QDBusMessage::createMethodCall(bluezdbus::service, m_adapterPath, bluezdbus::properties, QStringLiteral("Set"));
    set << bluezdbus::adapter << QStringLiteral("Alias") << QVariant::fromValue(QDBusVariant(name));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(set, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [name](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (w->isError())
            qDebug().noquote() << "bluez peripheral: the adapter cannot be named" << name << ":"
                               << w->error().message();
        else
            qDebug().noquote() << "bluez peripheral: adapter named" << name << "while advertising it";
    });
}

void bluezperipheral::restoreAdapterName()
{
    if (!m_renamed)
        return;
    m_renamed = false;
    m_adapterName.clear();
    QDBusMessage set =
        QDBusMessage::createMethodCall(bluezdbus::service, m_adapterPath, bluezdbus::properties, QStringLiteral("Set"));
    set << bluezdbus::adapter << QStringLiteral("Alias") << QVariant::fromValue(QDBusVariant(m_previousAlias));
    // Blocking: the program is on its way out.
    m_bus.call(set, QDBus::Block, 2000);
}

void bluezperipheral::registerAdvertisement()
{
    m_advertPath = m_basePath + QStringLiteral("/advert") + QString::number(m_nextObject++);
    const QString path = m_advertPath;
    // bluetoothd frees the number of a withdrawn advertisement only once it is idle; one
    // registered in the same breath gets another number, and the kernel, which takes advertising
    // up again after a link ends by the number it had when the link came, then takes up one
    // that no longer exists. Asked after the withdrawal's answer, the number stays the same.
    if (!m_unregistering.isFinished()) {
        auto *after = new QDBusPendingCallWatcher(m_unregistering, this);
        connect(after, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            if (path == m_advertPath)
                sendRegistration(path);
        });
        return;
    }
    sendRegistration(path);
}

void bluezperipheral::sendRegistration(const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, m_adapterPath, bluezdbus::advertisingManager,
                                                       QStringLiteral("RegisterAdvertisement"));
    call << QVariant::fromValue(QDBusObjectPath(path)) << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (path != m_advertPath) {
            // Stopped or replaced while bluetoothd was taking it.
            if (!w->isError())
                sendWithdrawal(path);
            return;
        }
        if (w->isError() && m_state == QLowEnergyController::ConnectedState) {
            // Advertising beside the centrals already served: they stay, only no more can come.
            m_advertPath.clear();
            qDebug().noquote() << "bluez peripheral: advertising for more centrals refused:" << w->error().name()
                               << w->error().message();
            return;
        }
        if (w->isError()) {
            m_advertPath.clear();
            if (m_state == QLowEnergyController::AdvertisingState)
                setState(QLowEnergyController::UnconnectedState);
            fail(QLowEnergyController::AdvertisingError, QStringLiteral("advertising refused: ") + w->error().name() +
                                                             QStringLiteral(" ") + w->error().message());
            return;
        }
        qDebug().noquote() << "bluez peripheral: advertising on" << m_adapterPath;
    });
}

void bluezperipheral::sendWithdrawal(const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, m_adapterPath, bluezdbus::advertisingManager,
                                                       QStringLiteral("UnregisterAdvertisement"));
    call << QVariant::fromValue(QDBusObjectPath(path));
    m_unregistering = m_bus.asyncCall(call, 10000);
}

void bluezperipheral::dropAdvertisement()
{
    if (m_advertPath.isEmpty())
        return;
    sendWithdrawal(m_advertPath);
    m_advertPath.clear();
}

void bluezperipheral::stopAdvertising()
{
    m_advertisingWanted = false;
    dropAdvertisement();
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
    dropAdvertisement();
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

QVariantMap bluezperipheral::advertisementProperties() const
{
    QVariantMap p;
    p.insert(QStringLiteral("Type"), QStringLiteral("peripheral"));
    QString name = m_advertising.localName();
    if (name.isEmpty())
        name = m_scanResponse.localName();
    if (!name.isEmpty())
        p.insert(QStringLiteral("LocalName"), name);
    QStringList uuids;
    for (const QBluetoothUuid &u : m_advertising.services() + m_scanResponse.services())
        if (!uuids.contains(uuidText(u)))
            uuids << uuidText(u);
    if (!uuids.isEmpty())
        p.insert(QStringLiteral("ServiceUUIDs"), uuids);
    // bluetoothd only reports an advertiser to scanners when the discoverable flag is set.
    p.insert(QStringLiteral("Discoverable"),
             m_advertising.discoverability() != QLowEnergyAdvertisingData::DiscoverabilityNone);
    if (m_advertising.includePowerLevel() || m_scanResponse.includePowerLevel())
        p.insert(QStringLiteral("Includes"), QStringList{QStringLiteral("tx-power")});
    // Service data has no field of its own in Qt 5: it comes in the raw record, whose other items
    // are given in the fields above too.
    QVariantMap serviceData;
    for (const QByteArray &raw : {m_advertising.rawData(), m_scanResponse.rawData()}) {
        for (int i = 0; i + 1 < raw.size();) {
            const int length = quint8(raw.at(i));
            if (length == 0 || i + 1 + length > raw.size())
                break;
            if (quint8(raw.at(i + 1)) == 0x16 && length >= 3) {
                const quint16 id = quint16(quint8(raw.at(i + 2))) | quint16(quint8(raw.at(i + 3))) << 8;
                serviceData.insert(uuidText(QBluetoothUuid(id)), raw.mid(i + 4, length - 3));
            }
            i += 1 + length;
        }
    }
    if (!serviceData.isEmpty())
        p.insert(QStringLiteral("ServiceData"), serviceData);
    // Qt gives the interval in milliseconds, as bluetoothd wants it.
    if (m_parameters.minimumInterval() > 0)
        p.insert(QStringLiteral("MinInterval"), quint32(m_parameters.minimumInterval()));
    if (m_parameters.maximumInterval() > 0)
        p.insert(QStringLiteral("MaxInterval"), quint32(m_parameters.maximumInterval()));
    return p;
}

bool bluezperipheral::handleAdvertisement(const QDBusMessage &message)
{
    const QString member = message.member();
    if (message.interface() == bluezdbus::advertisement && member == QLatin1String("Release")) {
        m_bus.send(message.createReply());
        qDebug().noquote() << "bluez peripheral: bluetoothd released the advertisement";
        m_advertPath.clear();
        if (m_state == QLowEnergyController::AdvertisingState)
            setState(QLowEnergyController::UnconnectedState);
        advertiseWhileRoomLeft();
        return true;
    }
    if (message.interface() == bluezdbus::properties) {
        const QVariantMap props = advertisementProperties();
        const QList<QVariant> args = message.arguments();
        if (member == QLatin1String("GetAll")) {
            m_bus.send(
                message.createReply(args.value(0).toString() == bluezdbus::advertisement ? props : QVariantMap()));
            return true;
        }
        if (member == QLatin1String("Get") && args.size() == 2 && props.contains(args.at(1).toString())) {
            m_bus.send(message.createReply(QVariant::fromValue(QDBusVariant(props.value(args.at(1).toString())))));
            return true;
        }
        m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                            QStringLiteral("no such property")));
        return true;
    }
    if (message.interface() == bluezdbus::objectManager && member == QLatin1String("GetManagedObjects")) {
        bluezdbus::objectmap objects;
        objects[QDBusObjectPath(message.path())][bluezdbus::advertisement] = advertisementProperties();
        m_bus.send(message.createReply(QVariant::fromValue(objects)));
        return true;
    }
    return false;
}

bool bluezperipheral::handleMessage(const QDBusMessage &message)
{
    const QString path = message.path();
    if (!m_advertPath.isEmpty() && path == m_advertPath)
        return handleAdvertisement(message);
    for (const QPointer<bluezlocalservice> &s : m_services) {
        if (s && (path == s->applicationPath() || path.startsWith(s->applicationPath() + QLatin1Char('/'))))
            return s->handleMessage(message);
    }
    if (message.type() == QDBusMessage::MethodCallMessage) {
        m_bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                            QStringLiteral("no such object: ") + path));
        return true;
    }
    return false;
}

QString bluezperipheral::introspect(const QString &path) const
{
    auto node = [](const QString &name) { return QStringLiteral("<node name=\"") + name + QStringLiteral("\"/>"); };
    if (path == m_basePath) {
        QString xml;
        if (!m_advertPath.isEmpty())
            xml += node(m_advertPath.section(QLatin1Char('/'), -1));
        for (const QPointer<bluezlocalservice> &s : m_services)
            if (s && s->state() == QLowEnergyService::LocalService)
                xml += node(s->applicationPath().section(QLatin1Char('/'), -1));
        return xml;
    }
    if (!m_advertPath.isEmpty() && path == m_advertPath)
        return QStringLiteral("<interface name=\"") + bluezdbus::advertisement + QStringLiteral("\"/>");
    for (const QPointer<bluezlocalservice> &s : m_services)
        if (s && (path == s->applicationPath() || path.startsWith(s->applicationPath() + QLatin1Char('/'))))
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
    dropAdvertisement();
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
            dropAdvertisement();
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
    dropAdvertisement();
    setState(QLowEnergyController::UnconnectedState);
    emit centralDisconnected(gone);
    emit disconnected();
}

void bluezperipheral::advertiseWhileRoomLeft()
{
    if (roomForMore() && m_advertPath.isEmpty())
        registerAdvertisement();
}

void bluezperipheral::stackLeft()
{
    qDebug().noquote() << "bluez peripheral: bluetoothd ended";
    m_advertPath.clear();
    for (const QPointer<bluezlocalservice> &s : m_services)
        if (s)
            s->registrationLost();
    // Its centrals went with it.
    m_advertisingWanted = false;
    const QStringList centrals = m_centralPaths;
    for (const QString &path : centrals)
        linkLost(path);
}

void bluezperipheral::stackCame()
{
    qDebug().noquote() << "bluez peripheral: bluetoothd started, registering the services again";
    for (const QPointer<bluezlocalservice> &s : m_services)
        if (s && s->state() == QLowEnergyService::LocalService)
            registerApplication(s);
    if (m_state == QLowEnergyController::AdvertisingState && m_advertPath.isEmpty())
        registerAdvertisement();
}
