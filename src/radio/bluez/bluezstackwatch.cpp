#include "bluezstackwatch.h"

#include "bluezadapter.h"
#include "bluezbusowner.h"
#include "bluezdbus.h"

#include <QDBusMessage>

namespace {
// How long a bluetoothd that took its name may take to announce its adapters before a missing one
// counts as missing.
constexpr int settlingMs = 10000;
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
        evaluate();
    });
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
    const QList<bluezadapter> adapters = bluezadapter::all(m_bus);
    bluezadapter mine;
    for (const bluezadapter &a : adapters) {
        if (m_adapter.isNull() || a.address == m_adapter) {
            mine = a;
            break;
        }
    }
    state now;
    if (mine.isValid()) {
        m_gone = false;
        m_settling.stop();
        now = mine.powered ? Ready : AdapterOff;
    } else {
        now = m_gone ? Restarting : AdapterMissing;
    }
    if (now == m_state)
        return;
    m_state = now;
    emit changed(now);
}
