#include "bluezlocalservice.h"

#include "bluezdbus.h"
#include "bluezgattapplications.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDebug>
#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>

#include <functional>

namespace {
const QBluetoothUuid cccd(QBluetoothUuid::ClientCharacteristicConfiguration);
using bluezdbus::uuidText;

QStringList characteristicFlags(QLowEnergyCharacteristic::PropertyTypes p)
{
    QStringList flags;
    if (p & QLowEnergyCharacteristic::Broadcasting)
        flags << QStringLiteral("broadcast");
    if (p & QLowEnergyCharacteristic::Read)
        flags << QStringLiteral("read");
    if (p & QLowEnergyCharacteristic::WriteNoResponse)
        flags << QStringLiteral("write-without-response");
    if (p & QLowEnergyCharacteristic::Write)
        flags << QStringLiteral("write");
    if (p & QLowEnergyCharacteristic::Notify)
        flags << QStringLiteral("notify");
    if (p & QLowEnergyCharacteristic::Indicate)
        flags << QStringLiteral("indicate");
    if (p & QLowEnergyCharacteristic::WriteSigned)
        flags << QStringLiteral("authenticated-signed-writes");
    return flags;
}

// bluetoothd checks these itself and answers the ATT error: a refused write never reaches us.
QStringList writeSecurityFlags(QBluetooth::AttAccessConstraints c)
{
    QStringList flags;
    if (c & QBluetooth::AttEncryptionRequired)
        flags << QStringLiteral("encrypt-write");
    if (c & QBluetooth::AttAuthenticationRequired)
        flags << QStringLiteral("encrypt-authenticated-write");
    return flags;
}

QVariantMap optionsOf(const QDBusMessage &message, int index)
{
    if (message.arguments().size() <= index)
        return QVariantMap();
    return qdbus_cast<QVariantMap>(message.arguments().at(index));
}

// A central may write at an offset (a long write); the rest of the value stays.
QByteArray applyWrite(const QByteArray &current, const QByteArray &written, int offset)
{
    if (offset <= 0)
        return written;
    QByteArray result = current.left(offset);
    if (result.size() < offset)
        result.append(QByteArray(offset - result.size(), '\0'));
    return result + written;
}
} // namespace

bluezlocalservice::bluezlocalservice(bluezgattapplications *owner, const QLowEnergyServiceData &data,
                                     const QString &applicationPath, QObject *parent)
    : lelocalservice(parent), m_owner(owner), m_data(data), m_path(applicationPath)
{
    const QList<QLowEnergyCharacteristicData> chars = m_data.characteristics();
    for (int i = 0; i < chars.size(); ++i) {
        m_values[chars.at(i).uuid()] = chars.at(i).value();
        const QList<QLowEnergyDescriptorData> descriptors = chars.at(i).descriptors();
        for (int j = 0; j < descriptors.size(); ++j)
            m_descriptorValues[descriptorPath(i, j)] = descriptors.at(j).value();
    }
}

bluezlocalservice::~bluezlocalservice()
{
    invalidate();
}

QString bluezlocalservice::serviceName() const
{
    bool ok = false;
    const quint16 id = m_data.uuid().toUInt16(&ok);
    return ok ? QBluetoothUuid::serviceClassToString(QBluetoothUuid::ServiceClassUuid(id)) : QString();
}

QList<gattcharacteristic> bluezlocalservice::characteristics() const
{
    QList<gattcharacteristic> result;
    for (const QLowEnergyCharacteristicData &c : m_data.characteristics())
        result << characteristic(c.uuid());
    return result;
}

gattcharacteristic bluezlocalservice::characteristic(const QBluetoothUuid &uuid) const
{
    for (const QLowEnergyCharacteristicData &c : m_data.characteristics()) {
        if (c.uuid() != uuid)
            continue;
        QList<QBluetoothUuid> descriptors;
        for (const QLowEnergyDescriptorData &d : c.descriptors())
            descriptors << d.uuid();
        return gattcharacteristic(c.uuid(), c.properties(), m_values.value(uuid), descriptors);
    }
    return gattcharacteristic();
}

void bluezlocalservice::writeCharacteristic(const QBluetoothUuid &uuid, const QByteArray &value)
{
    if (m_state != QLowEnergyService::LocalService || !m_values.contains(uuid))
        return;
    m_values[uuid] = value;
    if (!m_notifying.contains(uuid) || !m_owner)
        return;
    // One datagram, one notification; a socket bluetoothd closed is given up and D-Bus takes over.
    if (m_sockets.send(uuid, value) == bluezacquiredsockets::outcome::done)
        return;
    // bluetoothd turns a changed Value into a notification or indication to each subscriber.
    const QList<QLowEnergyCharacteristicData> chars = m_data.characteristics();
    for (int i = 0; i < chars.size(); ++i) {
        if (chars.at(i).uuid() != uuid)
            continue;
        QDBusMessage signal = QDBusMessage::createSignal(characteristicPath(i), bluezdbus::properties,
                                                         QStringLiteral("PropertiesChanged"));
        QVariantMap changed;
        changed.insert(QStringLiteral("Value"), value);
        signal << bluezdbus::gattCharacteristic << changed << QStringList();
        m_owner->bus().send(signal);
        return;
    }
}

void bluezlocalservice::registrationStarted()
{
    m_pending = true;
}

void bluezlocalservice::registrationFinished(bool ok)
{
    m_pending = false;
    if (m_state != QLowEnergyService::LocalService)
        return;
    m_registered = ok;
    if (!ok)
        m_state = QLowEnergyService::InvalidService;
}

void bluezlocalservice::invalidate()
{
    if (m_state == QLowEnergyService::InvalidService)
        return;
    m_state = QLowEnergyService::InvalidService;
    m_sockets.releaseAll();
    m_writeSockets.releaseAll();
    m_notifying.clear();
    // Also while bluetoothd is still taking it: it handles our calls in order.
    if ((m_registered || m_pending) && m_owner)
        m_owner->unregisterApplication(m_path);
    m_registered = false;
    m_pending = false;
}

void bluezlocalservice::registrationLost()
{
    m_registered = false;
    m_pending = false;
    m_notifying.clear();
}

QString bluezlocalservice::servicePath() const
{
    return m_path + QStringLiteral("/service0");
}

QString bluezlocalservice::characteristicPath(int index) const
{
    return servicePath() + QStringLiteral("/char") + QString::number(index);
}

QString bluezlocalservice::descriptorPath(int characteristic, int index) const
{
    return characteristicPath(characteristic) + QStringLiteral("/desc") + QString::number(index);
}

QList<int> bluezlocalservice::publishedDescriptors(int characteristic) const
{
    QList<int> result;
    const QList<QLowEnergyDescriptorData> descriptors = m_data.characteristics().at(characteristic).descriptors();
    for (int j = 0; j < descriptors.size(); ++j)
        if (descriptors.at(j).uuid() != cccd)
            result << j;
    return result;
}

QVariantMap bluezlocalservice::serviceProperties() const
{
    QVariantMap p;
    p.insert(QStringLiteral("UUID"), uuidText(m_data.uuid()));
    p.insert(QStringLiteral("Primary"), m_data.type() == QLowEnergyServiceData::ServiceTypePrimary);
    // 0 the first time: bluetoothd allocates the handle and sets it here. The handle kept is asked
    // for again when a bluetoothd that restarted gets the service anew, so that it comes back at
    // the same handles as before (its characteristics follow it in order).
    p.insert(QStringLiteral("Handle"), QVariant::fromValue(quint16(m_handle)));
    return p;
}

QVariantMap bluezlocalservice::characteristicProperties(int index) const
{
    const QLowEnergyCharacteristicData c = m_data.characteristics().at(index);
    QVariantMap p;
    p.insert(QStringLiteral("UUID"), uuidText(c.uuid()));
    p.insert(QStringLiteral("Service"), QVariant::fromValue(QDBusObjectPath(servicePath())));
    p.insert(QStringLiteral("Flags"), characteristicFlags(c.properties()) + writeSecurityFlags(c.writeConstraints()));
    p.insert(QStringLiteral("Value"), m_values.value(c.uuid()));
    if (c.properties() & (QLowEnergyCharacteristic::Notify | QLowEnergyCharacteristic::Indicate))
        p.insert(QStringLiteral("Notifying"), m_notifying.contains(c.uuid()));
    // Its presence tells bluetoothd to acquire rather than start notifications.
    if (offersSocket(index))
        p.insert(QStringLiteral("NotifyAcquired"), m_sockets.holds(c.uuid()));
    // Its presence tells bluetoothd to acquire rather than call WriteValue.
    if (takesWriteSocket(index))
        p.insert(QStringLiteral("WriteAcquired"), m_writeSockets.holds(c.uuid()));
    return p;
}

QVariantMap bluezlocalservice::descriptorProperties(int characteristic, int index) const
{
    const QLowEnergyDescriptorData d = m_data.characteristics().at(characteristic).descriptors().at(index);
    QStringList flags;
    if (d.isReadable())
        flags << QStringLiteral("read");
    if (d.isWritable())
        flags << QStringLiteral("write");
    QVariantMap p;
    p.insert(QStringLiteral("UUID"), uuidText(d.uuid()));
    p.insert(QStringLiteral("Characteristic"), QVariant::fromValue(QDBusObjectPath(characteristicPath(characteristic))));
    p.insert(QStringLiteral("Flags"), flags);
    p.insert(QStringLiteral("Value"), m_descriptorValues.value(descriptorPath(characteristic, index)));
    return p;
}

void bluezlocalservice::reply(const QDBusMessage &message, const QVariant &value)
{
    if (!m_owner)
        return;
    m_owner->bus().send(value.isValid() ? message.createReply(value) : message.createReply());
}

void bluezlocalservice::replyError(const QDBusMessage &message, const QString &name, const QString &text)
{
    if (m_owner)
        m_owner->bus().send(message.createErrorReply(name, text));
}

bool bluezlocalservice::replyProperties(const QDBusMessage &message, const QString &interface,
                                        const QVariantMap &properties)
{
    const QList<QVariant> args = message.arguments();
    if (message.member() == QLatin1String("GetAll") && args.size() == 1) {
        if (args.at(0).toString() == interface)
            reply(message, properties);
        else
            reply(message, QVariantMap());
        return true;
    }
    if (message.member() == QLatin1String("Get") && args.size() == 2 && args.at(0).toString() == interface &&
        properties.contains(args.at(1).toString())) {
        reply(message, QVariant::fromValue(QDBusVariant(properties.value(args.at(1).toString()))));
        return true;
    }
    replyError(message, QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), QStringLiteral("no such property"));
    return true;
}

void bluezlocalservice::noteDevice(const QVariantMap &options)
{
    const QVariant device = options.value(QStringLiteral("device"));
    if (device.isValid() && m_owner)
        m_owner->centralUsed(qvariant_cast<QDBusObjectPath>(device).path());
}

QBluetoothAddress bluezlocalservice::centralOf(const QVariantMap &options)
{
    // bluetoothd names the central's device object in the options of ReadValue and WriteValue.
    const QVariant device = options.value(QStringLiteral("device"));
    if (!device.isValid())
        return QBluetoothAddress();
    return QBluetoothAddress(bluezdbus::addressOfDevicePath(qvariant_cast<QDBusObjectPath>(device).path()));
}

void bluezlocalservice::setNotifying(int index, bool on)
{
    const QLowEnergyCharacteristicData c = m_data.characteristics().at(index);
    if (m_notifying.contains(c.uuid()) == on)
        return;
    if (on)
        m_notifying.insert(c.uuid());
    else
        m_notifying.remove(c.uuid());
    // The value a central would have written into the descriptor, as the other backends report it.
    QByteArray value(2, '\0');
    if (on)
        value[0] = (c.properties() & QLowEnergyCharacteristic::Notify) ? 0x01 : 0x02;
    // StartNotify and StopNotify do not name the central: bluetoothd keeps each central's
    // subscription itself, sends every value only to those subscribed, and asks StartNotify for
    // each one that subscribes and StopNotify when the last one has gone.
    reportDescriptorWrite(QBluetoothAddress(), gattdescriptor(c.uuid(), cccd), value);
}

bool bluezlocalservice::offersSocket(int index) const
{
    // An indication needs the central's confirmation, which only the D-Bus road reports.
    const QLowEnergyCharacteristic::PropertyTypes p = m_data.characteristics().at(index).properties();
    return (p & QLowEnergyCharacteristic::Notify) && !(p & QLowEnergyCharacteristic::Indicate);
}

bool bluezlocalservice::acquire(const QDBusMessage &message, bluezacquiredsockets &sockets, const QBluetoothUuid &uuid,
                                const std::function<void()> &readable)
{
    const QVariantMap options = optionsOf(message, 0);
    noteDevice(options);
    QDBusUnixFileDescriptor theirs;
    QString why;
    if (!sockets.acquire(uuid, readable, &theirs, &why)) {
        replyError(message, QStringLiteral("org.bluez.Error.Failed"), why);
        return false;
    }
    const quint16 mtu = static_cast<quint16>(options.value(QStringLiteral("mtu"), 23).toUInt());
    if (m_owner)
        m_owner->bus().send(message.createReply({QVariant::fromValue(theirs), QVariant::fromValue(mtu)}));
    return true;
}

void bluezlocalservice::acquireNotify(const QDBusMessage &message, int index)
{
    const QBluetoothUuid uuid = m_data.characteristics().at(index).uuid();
    if (!offersSocket(index)) {
        replyError(message, QStringLiteral("org.bluez.Error.NotSupported"), QStringLiteral("no notification socket"));
        return;
    }
    // bluetoothd never writes into it: anything readable is its end closing.
    const bool acquired = acquire(message, m_sockets, uuid, [this, uuid] {
        m_sockets.release(uuid);
        for (int i = 0; i < m_data.characteristics().size(); ++i)
            if (m_data.characteristics().at(i).uuid() == uuid)
                setNotifying(i, false);
    });
    if (!acquired)
        return;
    qDebug().noquote() << "bluez peripheral: notifications of" << uuid.toString() << "through bluetoothd's socket";
    setNotifying(index, true);
}

bool bluezlocalservice::takesWriteSocket(int index) const
{
    return m_data.characteristics().at(index).properties() & QLowEnergyCharacteristic::WriteNoResponse;
}

void bluezlocalservice::acquireWrite(const QDBusMessage &message, int index)
{
    const QBluetoothUuid uuid = m_data.characteristics().at(index).uuid();
    if (!takesWriteSocket(index)) {
        replyError(message, QStringLiteral("org.bluez.Error.NotSupported"), QStringLiteral("no write socket"));
        return;
    }
    if (acquire(message, m_writeSockets, uuid, [this, uuid] { readWrites(uuid); }))
        qDebug().noquote() << "bluez peripheral: writes of" << uuid.toString() << "through bluetoothd's socket";
}

void bluezlocalservice::readWrites(const QBluetoothUuid &uuid)
{
    for (;;) {
        QByteArray value;
        // Closed by bluetoothd, the socket is let go: the next write acquires again, or comes on D-Bus.
        if (m_writeSockets.receive(uuid, &value) != bluezacquiredsockets::outcome::done)
            return;
        m_values[uuid] = value;
        // The receiver may end the service.
        const QPointer<bluezlocalservice> alive(this);
        reportWrite(QBluetoothAddress(), characteristic(uuid), value);
        if (!alive || m_state != QLowEnergyService::LocalService)
            return;
    }
}

bool bluezlocalservice::handleCharacteristic(const QDBusMessage &message, int index)
{
    const QLowEnergyCharacteristicData c = m_data.characteristics().at(index);
    const QString member = message.member();
    if (message.interface() == bluezdbus::properties)
        return replyProperties(message, bluezdbus::gattCharacteristic, characteristicProperties(index));
    if (member == QLatin1String("ReadValue")) {
        const QVariantMap options = optionsOf(message, 0);
        noteDevice(options);
        const int offset = options.value(QStringLiteral("offset")).toInt();
        const QByteArray value = m_values.value(c.uuid());
        if (offset > value.size()) {
            replyError(message, QStringLiteral("org.bluez.Error.InvalidOffset"), QStringLiteral("offset"));
            return true;
        }
        reply(message, value.mid(offset));
        return true;
    }
    if (member == QLatin1String("WriteValue")) {
        if (!(c.properties() & (QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::WriteNoResponse))) {
            replyError(message, QStringLiteral("org.bluez.Error.NotPermitted"), QStringLiteral("not writable"));
            return true;
        }
        const QByteArray written = message.arguments().value(0).toByteArray();
        const QVariantMap options = optionsOf(message, 1);
        noteDevice(options);
        const QByteArray value =
            applyWrite(m_values.value(c.uuid()), written, options.value(QStringLiteral("offset")).toInt());
        m_values[c.uuid()] = value;
        // Confirm first: what the program answers (an indication) must reach the central after
        // the write response, as it does with Qt's peripheral.
        reply(message);
        reportWrite(centralOf(options), characteristic(c.uuid()), value);
        return true;
    }
    if (member == QLatin1String("AcquireNotify")) {
        acquireNotify(message, index);
        return true;
    }
    if (member == QLatin1String("AcquireWrite")) {
        acquireWrite(message, index);
        return true;
    }
    if (member == QLatin1String("StartNotify") || member == QLatin1String("StopNotify")) {
        if (!(c.properties() & (QLowEnergyCharacteristic::Notify | QLowEnergyCharacteristic::Indicate))) {
            replyError(message, QStringLiteral("org.bluez.Error.NotSupported"), QStringLiteral("no notifications"));
            return true;
        }
        reply(message);
        if (member == QLatin1String("StopNotify"))
            m_sockets.release(c.uuid());
        setNotifying(index, member == QLatin1String("StartNotify"));
        return true;
    }
    if (member == QLatin1String("Confirm")) {
        reply(message);
        return true;
    }
    return false;
}

bool bluezlocalservice::handleDescriptor(const QDBusMessage &message, int characteristic, int index)
{
    const QLowEnergyDescriptorData d = m_data.characteristics().at(characteristic).descriptors().at(index);
    const QString key = descriptorPath(characteristic, index);
    if (message.interface() == bluezdbus::properties)
        return replyProperties(message, bluezdbus::gattDescriptor, descriptorProperties(characteristic, index));
    if (message.member() == QLatin1String("ReadValue")) {
        const QVariantMap options = optionsOf(message, 0);
        noteDevice(options);
        reply(message, m_descriptorValues.value(key).mid(options.value(QStringLiteral("offset")).toInt()));
        return true;
    }
    if (message.member() == QLatin1String("WriteValue")) {
        if (!d.isWritable()) {
            replyError(message, QStringLiteral("org.bluez.Error.NotPermitted"), QStringLiteral("not writable"));
            return true;
        }
        const QVariantMap options = optionsOf(message, 1);
        noteDevice(options);
        const QByteArray value = applyWrite(m_descriptorValues.value(key), message.arguments().value(0).toByteArray(),
                                            options.value(QStringLiteral("offset")).toInt());
        m_descriptorValues[key] = value;
        reply(message);
        reportDescriptorWrite(centralOf(options),
                              gattdescriptor(m_data.characteristics().at(characteristic).uuid(), d.uuid()), value);
        return true;
    }
    return false;
}

bool bluezlocalservice::handleMessage(const QDBusMessage &message)
{
    const QString path = message.path();
    if (m_state != QLowEnergyService::LocalService) {
        replyError(message, QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                   QStringLiteral("service removed"));
        return true;
    }
    if (path == m_path) {
        if (message.interface() == bluezdbus::objectManager && message.member() == QLatin1String("GetManagedObjects")) {
            bluezdbus::objectmap objects;
            objects[QDBusObjectPath(servicePath())][bluezdbus::gattService] = serviceProperties();
            for (int i = 0; i < m_data.characteristics().size(); ++i) {
                objects[QDBusObjectPath(characteristicPath(i))][bluezdbus::gattCharacteristic] =
                    characteristicProperties(i);
                for (int j : publishedDescriptors(i))
                    objects[QDBusObjectPath(descriptorPath(i, j))][bluezdbus::gattDescriptor] =
                        descriptorProperties(i, j);
            }
            reply(message, QVariant::fromValue(objects));
            return true;
        }
        return false;
    }
    if (path == servicePath()) {
        const QList<QVariant> args = message.arguments();
        if (message.interface() == bluezdbus::properties && message.member() == QLatin1String("Set") &&
            args.size() == 3 && args.at(1).toString() == QLatin1String("Handle")) {
            m_handle = quint16(qvariant_cast<QDBusVariant>(args.at(2)).variant().toUInt());
            reply(message);
            return true;
        }
        if (message.interface() == bluezdbus::properties)
            return replyProperties(message, bluezdbus::gattService, serviceProperties());
        return false;
    }
    for (int i = 0; i < m_data.characteristics().size(); ++i) {
        if (path == characteristicPath(i))
            return handleCharacteristic(message, i);
        for (int j : publishedDescriptors(i))
            if (path == descriptorPath(i, j))
                return handleDescriptor(message, i, j);
    }
    return false;
}

QString bluezlocalservice::introspect(const QString &path) const
{
    const auto node = bluezdbus::introspectNode;
    const auto iface = bluezdbus::introspectInterface;
    if (path == m_path)
        return iface(bluezdbus::objectManager) + node(QStringLiteral("service0"));
    if (path == servicePath()) {
        QString xml = iface(bluezdbus::gattService);
        for (int i = 0; i < m_data.characteristics().size(); ++i)
            xml += node(QStringLiteral("char") + QString::number(i));
        return xml;
    }
    for (int i = 0; i < m_data.characteristics().size(); ++i) {
        if (path == characteristicPath(i)) {
            QString xml = iface(bluezdbus::gattCharacteristic);
            for (int j : publishedDescriptors(i))
                xml += node(QStringLiteral("desc") + QString::number(j));
            return xml;
        }
        for (int j : publishedDescriptors(i))
            if (path == descriptorPath(i, j))
                return iface(bluezdbus::gattDescriptor);
    }
    return QString();
}
