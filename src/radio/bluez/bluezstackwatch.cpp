#include "bluezstackwatch.h"

#include "bluezadapter.h"
#include "bluezbusowner.h"
#include "bluezdbus.h"

#include <QDBusArgument>
#include <QDBusMessage>

#include <algorithm>

namespace {
// How long a bluetoothd that took its name may take to announce its adapters before a missing one
// counts as missing.
constexpr int settlingMs = 10000;
constexpr int holdoffMs = 2000;
} // namespace

bluezstackwatch::bluezstackwatch(const QDBusConnection &bus, const QBluetoothAddress &adapter, QObject *parent)
    : stackwatch(parent), m_bus(bus), m_adapter(adapter)
{
    auto *owner = new bluezbusowner(m_bus, this);
    connect(owner, &bluezbusowner::stackLeft, this, [this] {
        m_gone = true;
        m_settling.stop();
        evaluate();
    });
    connect(owner, &bluezbusowner::stackCame, this, [this] {
        m_settling.start();
        evaluate();
    });
    m_settling.setSingleShot(true);
    m_settling.setInterval(settlingMs);
    connect(&m_settling, &QTimer::timeout, this, [this] {
        m_gone = false;
        set(probe());
    });
    m_holdoff.setSingleShot(true);
    m_holdoff.setInterval(holdoffMs);
    connect(&m_holdoff, &QTimer::timeout, this, [this] { set(probe()); });
    m_bus.connect(bluezdbus::service, QString(), bluezdbus::properties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(announced(QDBusMessage)));
    m_bus.connect(bluezdbus::service, QStringLiteral("/"), bluezdbus::objectManager, QStringLiteral("InterfacesAdded"),
                  this, SLOT(announced(QDBusMessage)));
    m_bus.connect(bluezdbus::service, QStringLiteral("/"), bluezdbus::objectManager,
                  QStringLiteral("InterfacesRemoved"), this, SLOT(announced(QDBusMessage)));
    evaluate();
}

void bluezstackwatch::announced(const QDBusMessage &message)
{
    // Only the adapters' own changes matter; the devices' are many and say nothing of them.
    const QString member = message.member();
    const QList<QVariant> args = message.arguments();
    if (member == QLatin1String("PropertiesChanged")) {
        if (args.isEmpty() || args.at(0).toString() != bluezdbus::adapter)
            return;
    } else if (member == QLatin1String("InterfacesRemoved")) {
        if (args.size() < 2 || !args.at(1).toStringList().contains(bluezdbus::adapter))
            return;
    } else if (args.isEmpty() || qvariant_cast<QDBusObjectPath>(args.at(0)).path().count(QLatin1Char('/')) != 3) {
        // InterfacesAdded: an adapter's path is /org/bluez/hciN.
        return;
    }
    evaluate();
}

void bluezstackwatch::evaluate()
{
    const state now = probe();
    if (m_state == Ready && (now == AdapterMissing || now == AdapterOff)) {
        if (!m_holdoff.isActive())
            m_holdoff.start();
        return;
    }
    m_holdoff.stop();
    set(now);
}

bluezstackwatch::state bluezstackwatch::probe() const
{
    // Never started by the call: a bluetoothd that is not there is not asked for.
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, QStringLiteral("/"),
                                                       bluezdbus::objectManager, QStringLiteral("GetManagedObjects"));
    call.setAutoStartService(false);
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return m_gone ? Restarting : AdapterMissing;
    const bluezdbus::objectmap objects = qdbus_cast<bluezdbus::objectmap>(reply.arguments().at(0));
    QList<bluezadapter> adapters;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (!it.value().contains(bluezdbus::adapter))
            continue;
        const QVariantMap properties = it.value().value(bluezdbus::adapter);
        bluezadapter a;
        a.path = it.key().path();
        a.address = QBluetoothAddress(properties.value(QStringLiteral("Address")).toString());
        a.powered = properties.value(QStringLiteral("Powered")).toBool();
        adapters << a;
    }
    // The first adapter as bluezadapter::all() sorts them: hci2 before hci10.
    std::sort(adapters.begin(), adapters.end(), [](const bluezadapter &x, const bluezadapter &y) {
        return x.path.size() != y.path.size() ? x.path.size() < y.path.size() : x.path < y.path;
    });
    for (const bluezadapter &a : qAsConst(adapters)) {
        if (!m_adapter.isNull() && a.address != m_adapter)
            continue;
        // A bluetoothd that just started switches its adapters on by itself (AutoEnable).
        if (!a.powered && m_settling.isActive())
            return Restarting;
        return a.powered ? Ready : AdapterOff;
    }
    return m_gone ? Restarting : AdapterMissing;
}

void bluezstackwatch::set(state now)
{
    if (now == Ready || now == AdapterOff) {
        m_gone = false;
        if (now == Ready)
            m_settling.stop();
    }
    if (now == m_state)
        return;
    m_state = now;
    emit changed(now);
}
