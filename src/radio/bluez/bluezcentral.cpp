#include "bluezcentral.h"

#include "bluezbus.h"
#include "bluezdbus.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDebug>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const QBluetoothUuid cccd(QBluetoothUuid::ClientCharacteristicConfiguration);

QBluetoothUuid uuidOf(const QVariantMap &properties)
{
    return QBluetoothUuid(properties.value(QStringLiteral("UUID")).toString());
}

QList<bluezremoteservice *> &liveServices()
{
    static QList<bluezremoteservice *> services;
    return services;
}

// The StopNotify calls bluetoothd has not answered yet.
QList<QDBusPendingCall> &givingBack()
{
    static QList<QDBusPendingCall> calls;
    return calls;
}
} // namespace

bluezcentral::bluezcentral(lecentral *qt, const QDBusConnection &bus, bluezbus *writes, QObject *parent)
    : lecentral(parent), m_qt(qt), m_bus(bus), m_writes(writes)
{
    m_qt->setParent(this);
    connect(m_qt, &lecentral::connected, this, &lecentral::connected);
    connect(m_qt, &lecentral::disconnected, this, &lecentral::disconnected);
    connect(m_qt, &lecentral::stateChanged, this, &lecentral::stateChanged);
    connect(m_qt, QOverload<QLowEnergyController::Error>::of(&lecentral::error), this,
            QOverload<QLowEnergyController::Error>::of(&lecentral::error));
    connect(m_qt, &lecentral::serviceDiscovered, this, &lecentral::serviceDiscovered);
    connect(m_qt, &lecentral::discoveryFinished, this, &lecentral::discoveryFinished);
}

leremoteservice *bluezcentral::createServiceObject(const QBluetoothUuid &service, QObject *parent)
{
    leremoteservice *s = m_qt->createServiceObject(service, nullptr);
    if (!s)
        return nullptr;
    return new bluezremoteservice(s, m_qt->remoteAddress(), m_bus, m_writes, parent);
}

bluezremoteservice::bluezremoteservice(leremoteservice *qt, const QBluetoothAddress &remote, const QDBusConnection &bus,
                                       bluezbus *writes, QObject *parent)
    : leremoteservice(parent), m_qt(qt), m_remote(remote), m_bus(bus), m_writes(writes), m_state(qt->state()),
      m_error(qt->error())
{
    m_qt->setParent(this);
    connect(m_qt, &leremoteservice::stateChanged, this, [this](QLowEnergyService::ServiceState s) {
        ++m_generation;
        m_writePaths.clear();
        m_queued.clear();
        if (s == QLowEnergyService::InvalidService) {
            for (const QBluetoothUuid &uuid : m_sockets.keys())
                release(uuid);
        }
        // Discovered once the writable characteristics' paths are known, so that every write
        // of the link takes the same way and none overtakes another.
        if (s == QLowEnergyService::ServiceDiscovered) {
            findPaths();
            return;
        }
        m_state = s;
        emit stateChanged(s);
    });
    connect(m_qt, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error), this,
            [this](QLowEnergyService::ServiceError e) { m_error = e; });
    // A write that went on the program's connection has no answer to come once it closed: the
    // ones behind it go on Qt's.
    if (m_writes)
        connect(m_writes, &bluezbus::closed, this, [this] {
            if (m_queued.isEmpty() || !m_writingOnOwn)
                return;
            m_queued.removeFirst();
            sendNextWrite();
        });
    connect(m_qt, &leremoteservice::characteristicChanged, this, &leremoteservice::characteristicChanged);
    connect(m_qt, &leremoteservice::characteristicWritten, this, &leremoteservice::characteristicWritten);
    connect(m_qt, &leremoteservice::characteristicRead, this, &leremoteservice::characteristicRead);
    connect(m_qt, &leremoteservice::descriptorWritten, this, &leremoteservice::descriptorWritten);
    connect(m_qt, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error), this,
            QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error));
    liveServices().append(this);
}

bluezremoteservice::~bluezremoteservice()
{
    liveServices().removeAll(this);
    for (const QBluetoothUuid &uuid : m_sockets.keys())
        release(uuid);
}

void bluezremoteservice::giveBackAllNow()
{
    for (bluezremoteservice *s : QList<bluezremoteservice *>(liveServices()))
        for (const QBluetoothUuid &uuid : s->m_sockets.keys())
            s->release(uuid);
    QElapsedTimer waited;
    waited.start();
    auto answered = [] {
        const QList<QDBusPendingCall> &calls = givingBack();
        return std::all_of(calls.cbegin(), calls.cend(), [](const QDBusPendingCall &c) { return c.isFinished(); });
    };
    while (!answered() && waited.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
}

void bluezremoteservice::findPaths()
{
    const int generation = m_generation;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        bluezdbus::service, QStringLiteral("/"), bluezdbus::objectManager, QStringLiteral("GetManagedObjects"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        const QDBusPendingReply<bluezdbus::objectmap> reply = *watcher;
        // Without the paths the writes stay Qt's.
        const bluezdbus::objectmap objects = reply.isError() ? bluezdbus::objectmap() : reply.value();
        QStringList services;
        for (auto o = objects.cbegin(); o != objects.cend(); ++o) {
            const QVariantMap device = o.value().value(bluezdbus::device);
            if (QBluetoothAddress(device.value(QStringLiteral("Address")).toString()) != m_remote ||
                !device.value(QStringLiteral("Connected")).toBool())
                continue;
            for (auto c = objects.cbegin(); c != objects.cend(); ++c) {
                const QVariantMap service = c.value().value(bluezdbus::gattService);
                if (!service.isEmpty() && uuidOf(service) == serviceUuid() &&
                    c.key().path().startsWith(o.key().path() + QLatin1Char('/')))
                    services << c.key().path();
            }
        }
        for (auto o = objects.cbegin(); o != objects.cend(); ++o) {
            const QVariantMap c = o.value().value(bluezdbus::gattCharacteristic);
            if (c.isEmpty() ||
                !services.contains(qvariant_cast<QDBusObjectPath>(c.value(QStringLiteral("Service"))).path()))
                continue;
            const QBluetoothUuid uuid = uuidOf(c);
            if (m_qt->characteristic(uuid).properties() & QLowEnergyCharacteristic::Write)
                m_writePaths.insert(uuid, o.key().path());
        }
        for (auto p = m_writePaths.cbegin(); p != m_writePaths.cend(); ++p)
            qDebug().noquote() << "bluez central: writes to" << p.key().toString() << "through bluetoothd's WriteValue";
        m_state = QLowEnergyService::ServiceDiscovered;
        emit stateChanged(m_state);
    });
}

void bluezremoteservice::writeCharacteristic(const QBluetoothUuid &characteristic, const QByteArray &value,
                                             QLowEnergyService::WriteMode mode)
{
    if (mode != QLowEnergyService::WriteWithResponse || !m_writePaths.contains(characteristic)) {
        m_qt->writeCharacteristic(characteristic, value, mode);
        return;
    }
    // bluetoothd takes one WriteValue at a time on a characteristic and refuses the next with
    // InProgress until the first is answered, as Qt's own queue of requests expects: the
    // driver's frames wait their turn here.
    m_queued.append({characteristic, value});
    if (m_queued.size() == 1)
        sendNextWrite();
}

void bluezremoteservice::sendNextWrite()
{
    if (m_queued.isEmpty())
        return;
    m_writingOnOwn = false;
    const QBluetoothUuid characteristic = m_queued.first().characteristic;
    const QByteArray value = m_queued.first().value;
    const QString path = m_writePaths.value(characteristic);
    const int generation = m_generation;
    // Qt D-Bus hands each message to its own thread and back; the program's connection is read
    // on this one. It goes out only while open, which lasts until the program ends.
    if (m_writes && m_writes->isOpen() &&
        m_writes->writeValue(path, value, -1, this, [this, characteristic, value, generation](const QString &error) {
            writeAnswered(characteristic, value, generation, error);
        })) {
        m_writingOnOwn = true;
        return;
    }
    QDBusMessage write = QDBusMessage::createMethodCall(bluezdbus::service, path, bluezdbus::gattCharacteristic,
                                                        QStringLiteral("WriteValue"));
    write << value << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(write), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, characteristic, value, generation] {
        watcher->deleteLater();
        const QDBusError e = watcher->isError() ? watcher->error() : QDBusError();
        writeAnswered(characteristic, value, generation,
                      e.isValid() ? e.name() + (e.message().isEmpty() ? QString() : QStringLiteral(": ") + e.message())
                                  : QString());
    });
}

void bluezremoteservice::writeAnswered(const QBluetoothUuid &characteristic, const QByteArray &value, int generation,
                                       const QString &error)
{
    if (generation != m_generation)
        return;
    if (!m_queued.isEmpty())
        m_queued.removeFirst();
    // The next frame goes before the answer is handed on, in case the driver's handler
    // queues another or drops the link.
    sendNextWrite();
    if (!error.isEmpty()) {
        // bluetoothd's own words: whether the machine refused the write or bluetoothd never sent it.
        qDebug().noquote() << "bluez central: write to" << characteristic.toString() << "failed:" << error;
        m_error = QLowEnergyService::CharacteristicWriteError;
        emit leremoteservice::error(m_error);
        return;
    }
    emit characteristicWritten(m_qt->characteristic(characteristic), value);
}

void bluezremoteservice::writeDescriptor(const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor,
                                         const QByteArray &value)
{
    const gattcharacteristic c = m_qt->characteristic(characteristic);
    // Only a subscription to notifications has a socket; indications need their confirmation.
    if (descriptor == cccd && value == QByteArray::fromHex("0100") &&
        (c.properties() & QLowEnergyCharacteristic::Notify) && !(c.properties() & QLowEnergyCharacteristic::Indicate) &&
        !m_sockets.contains(characteristic)) {
        acquire(characteristic, value);
        return;
    }
    if (descriptor == cccd && value == QByteArray::fromHex("0000") && m_sockets.contains(characteristic)) {
        release(characteristic);
        emit descriptorWritten(gattdescriptor(characteristic, cccd), value);
        return;
    }
    m_qt->writeDescriptor(characteristic, descriptor, value);
}

void bluezremoteservice::acquire(const QBluetoothUuid &characteristic, const QByteArray &value)
{
    // bluetoothd names the characteristic by its own object path: found under the connected
    // device of this address, in the service of this UUID.
    const QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, QStringLiteral("/"),
                                                             bluezdbus::objectManager,
                                                             QStringLiteral("GetManagedObjects"));
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, characteristic, value] {
        watcher->deleteLater();
        const QDBusPendingReply<bluezdbus::objectmap> reply = *watcher;
        if (reply.isError()) {
            refused(characteristic, value, reply.error().message());
            return;
        }
        const bluezdbus::objectmap objects = reply.value();
        QStringList devices;
        for (auto o = objects.cbegin(); o != objects.cend(); ++o) {
            const QVariantMap device = o.value().value(bluezdbus::device);
            if (QBluetoothAddress(device.value(QStringLiteral("Address")).toString()) == m_remote &&
                device.value(QStringLiteral("Connected")).toBool())
                devices << o.key().path() + QLatin1Char('/');
        }
        QString path;
        for (auto o = objects.cbegin(); o != objects.cend() && path.isEmpty(); ++o) {
            const QVariantMap c = o.value().value(bluezdbus::gattCharacteristic);
            if (c.isEmpty() || uuidOf(c) != characteristic)
                continue;
            const QString service = qvariant_cast<QDBusObjectPath>(c.value(QStringLiteral("Service"))).path();
            const QVariantMap s = objects.value(QDBusObjectPath(service)).value(bluezdbus::gattService);
            if (uuidOf(s) != serviceUuid())
                continue;
            for (const QString &device : devices)
                if (o.key().path().startsWith(device))
                    path = o.key().path();
        }
        if (path.isEmpty()) {
            refused(characteristic, value, QStringLiteral("bluetoothd does not list it"));
            return;
        }
        QDBusMessage acquire = QDBusMessage::createMethodCall(bluezdbus::service, path, bluezdbus::gattCharacteristic,
                                                              QStringLiteral("AcquireNotify"));
        acquire << QVariantMap();
        auto *next = new QDBusPendingCallWatcher(m_bus.asyncCall(acquire, 10000), this);
        connect(next, &QDBusPendingCallWatcher::finished, this, [this, next, characteristic, path, value] {
            next->deleteLater();
            const QDBusPendingReply<QDBusUnixFileDescriptor, quint16> reply = *next;
            if (reply.isError() || !reply.argumentAt<0>().isValid()) {
                refused(characteristic, value,
                        reply.isError() ? reply.error().message() : QStringLiteral("no descriptor"));
                return;
            }
            // The reply's descriptor closes with it.
            const int fd = ::fcntl(reply.argumentAt<0>().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
            if (fd < 0) {
                refused(characteristic, value, QString::fromLocal8Bit(strerror(errno)));
                return;
            }
            acquired(characteristic, path, fd, value);
        });
    });
}

void bluezremoteservice::acquired(const QBluetoothUuid &characteristic, const QString &path, int fd,
                                  const QByteArray &value)
{
    release(characteristic);
    notifysocket s;
    s.path = path;
    s.fd = fd;
    s.readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(s.readable, &QSocketNotifier::activated, this, [this, characteristic] { readSocket(characteristic); });
    m_sockets.insert(characteristic, s);
    qDebug().noquote() << "bluez central: notifications of" << characteristic.toString()
                       << "through bluetoothd's socket";
    emit descriptorWritten(gattdescriptor(characteristic, cccd), value);
}

void bluezremoteservice::refused(const QBluetoothUuid &characteristic, const QByteArray &value, const QString &why)
{
    qDebug().noquote() << "bluez central: notifications of" << characteristic.toString()
                       << "through Qt Bluetooth; no socket:" << why;
    if (m_qt->state() == QLowEnergyService::ServiceDiscovered)
        m_qt->writeDescriptor(characteristic, cccd, value);
}

void bluezremoteservice::readSocket(const QBluetoothUuid &characteristic)
{
    // One datagram is one notification; all that are waiting, then back to the loop. A receiver
    // of the signal may end the subscription, so the socket is looked up again each time.
    char buffer[512];
    while (m_sockets.contains(characteristic)) {
        const ssize_t n = ::recv(m_sockets.value(characteristic).fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            emit characteristicChanged(m_qt->characteristic(characteristic), QByteArray(buffer, int(n)));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // Closed: the link went, which Qt reports on its own.
        release(characteristic);
        return;
    }
}

// bluetoothd 5.66 holds a socket's subscription with one reference for two owners: the socket and
// the program's name on the bus. When the name leaves first, the subscription is freed, and the
// socket's hang-up handled after that (or the characteristic's removal) uses the freed memory,
// which has hung bluetoothd and then crashed it. So the socket is never just closed: StopNotify
// ends the subscription while the program is on the bus, the socket is closed once that is
// answered, and the program waits for those answers before it leaves.
void bluezremoteservice::release(const QBluetoothUuid &characteristic)
{
    const auto s = m_sockets.find(characteristic);
    if (s == m_sockets.end())
        return;
    s->readable->setEnabled(false);
    s->readable->deleteLater();
    const int fd = s->fd;
    const QDBusMessage stop = QDBusMessage::createMethodCall(bluezdbus::service, s->path, bluezdbus::gattCharacteristic,
                                                             QStringLiteral("StopNotify"));
    m_sockets.erase(s);
    const QDBusPendingCall call = m_bus.asyncCall(stop, 3000);
    givingBack().append(call);
    // The answer may come after this service is gone.
    auto *watcher = new QDBusPendingCallWatcher(call);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, fd] {
        ::close(fd);
        watcher->deleteLater();
        QList<QDBusPendingCall> &calls = givingBack();
        calls.erase(
            std::remove_if(calls.begin(), calls.end(), [](const QDBusPendingCall &c) { return c.isFinished(); }),
            calls.end());
    });
}
