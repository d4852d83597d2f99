#include "bluezadvertisement.h"

#include "bluezdbus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDebug>

bluezadvertisement::bluezadvertisement(const QDBusConnection &bus, const QString &adapterPath, QObject *parent)
    : QObject(parent), m_bus(bus), m_adapterPath(adapterPath)
{}

void bluezadvertisement::setData(const QLowEnergyAdvertisingParameters &parameters,
                                 const QLowEnergyAdvertisingData &advertising,
                                 const QLowEnergyAdvertisingData &scanResponse)
{
    m_parameters = parameters;
    m_advertising = advertising;
    m_scanResponse = scanResponse;
}

void bluezadvertisement::registerAt(const QString &path)
{
    m_path = path;
    // bluetoothd frees the number of a withdrawn advertisement only once it is idle; one
    // registered in the same breath gets another number, and the kernel, which takes advertising
    // up again after a link ends by the number it had when the link came, then takes up one
    // that no longer exists. Asked after the withdrawal's answer, the number stays the same.
    if (!m_unregistering.isFinished()) {
        auto *after = new QDBusPendingCallWatcher(m_unregistering, this);
        connect(after, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            if (path == m_path)
                sendRegistration(path);
        });
        return;
    }
    sendRegistration(path);
}

void bluezadvertisement::sendRegistration(const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, m_adapterPath, bluezdbus::advertisingManager,
                                                       QStringLiteral("RegisterAdvertisement"));
    call << QVariant::fromValue(QDBusObjectPath(path)) << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (path != m_path) {
            // Stopped or replaced while bluetoothd was taking it.
            if (!w->isError())
                sendWithdrawal(path);
            return;
        }
        if (w->isError()) {
            m_path.clear();
            emit refused(w->error());
            return;
        }
        qDebug().noquote() << "bluez peripheral: advertising on" << m_adapterPath;
    });
}

void bluezadvertisement::sendWithdrawal(const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, m_adapterPath, bluezdbus::advertisingManager,
                                                       QStringLiteral("UnregisterAdvertisement"));
    call << QVariant::fromValue(QDBusObjectPath(path));
    m_unregistering = m_bus.asyncCall(call, 10000);
}

void bluezadvertisement::withdraw()
{
    if (m_path.isEmpty())
        return;
    sendWithdrawal(m_path);
    m_path.clear();
}

QVariantMap bluezadvertisement::properties() const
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
        if (!uuids.contains(bluezdbus::uuidText(u)))
            uuids << bluezdbus::uuidText(u);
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
                serviceData.insert(bluezdbus::uuidText(QBluetoothUuid(id)), raw.mid(i + 4, length - 3));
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

bool bluezadvertisement::handleMessage(const QDBusMessage &message)
{
    const QString member = message.member();
    if (message.interface() == bluezdbus::advertisement && member == QLatin1String("Release")) {
        m_bus.send(message.createReply());
        qDebug().noquote() << "bluez peripheral: bluetoothd released the advertisement";
        m_path.clear();
        emit released();
        return true;
    }
    if (message.interface() == bluezdbus::properties) {
        const QVariantMap props = properties();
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
        objects[QDBusObjectPath(message.path())][bluezdbus::advertisement] = properties();
        m_bus.send(message.createReply(QVariant::fromValue(objects)));
        return true;
    }
    return false;
}

QString bluezadvertisement::introspect() const
{
    return bluezdbus::introspectInterface(bluezdbus::advertisement);
}

// bluetoothd serves the adapter's alias as the GAP Device Name, and a central's bluetoothd reads
// it on every connection and takes it as the device's name from then on: without this, a
// central that connected once finds "BlueZ 5.66" or the host's name where PaceRelay was, and an
// application (or a bridge) that looks for the name cannot find it again after a lost link.
// Qt's peripheral and a real machine serve their advertised name there.
void bluezadvertisement::nameAdapter(const QString &name)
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

void bluezadvertisement::restoreAdapterName()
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
