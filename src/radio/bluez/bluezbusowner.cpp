#include "bluezbusowner.h"

#include "bluezdbus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QPointer>

bluezbusowner::bluezbusowner(const QDBusConnection &bus, QObject *parent) : QObject(parent)
{
    bluezdbus::registerTypes();
    QDBusConnection connection(bus);
    connection.connect(bluezdbus::service, QString(), bluezdbus::properties, QStringLiteral("PropertiesChanged"), this,
                       SLOT(propertiesChanged(QDBusMessage)));
    connection.connect(bluezdbus::service, QStringLiteral("/"), bluezdbus::objectManager,
                       QStringLiteral("InterfacesAdded"), this, SLOT(interfacesAdded(QDBusMessage)));
    connection.connect(bluezdbus::service, QStringLiteral("/"), bluezdbus::objectManager,
                       QStringLiteral("InterfacesRemoved"), this, SLOT(interfacesRemoved(QDBusMessage)));
    auto *watcher =
        new QDBusServiceWatcher(bluezdbus::service, connection, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &oldOwner, const QString &newOwner) {
                ownerChanged(oldOwner, newOwner);
            });
}

// One change may name both: the old owner went and a new one came at once.
void bluezbusowner::ownerChanged(const QString &oldOwner, const QString &newOwner)
{
    // A receiver may end what owns this.
    const QPointer<bluezbusowner> alive(this);
    if (!oldOwner.isEmpty())
        emit stackLeft();
    if (alive && !newOwner.isEmpty())
        emit stackCame();
}

void bluezbusowner::propertiesChanged(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2 || args.at(0).toString() != bluezdbus::device)
        return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(args.at(1));
    if (changed.contains(QStringLiteral("Connected")))
        emit deviceConnection(message.path(), changed.value(QStringLiteral("Connected")).toBool());
}

void bluezbusowner::interfacesAdded(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2)
        return;
    const QString path = qvariant_cast<QDBusObjectPath>(args.at(0)).path();
    const bluezdbus::interfacemap interfaces = qdbus_cast<bluezdbus::interfacemap>(args.at(1));
    if (interfaces.contains(bluezdbus::adapter)) {
        emit adapterCame(path);
        return;
    }
    if (interfaces.value(bluezdbus::device).value(QStringLiteral("Connected")).toBool())
        emit deviceConnection(path, true);
}

void bluezbusowner::interfacesRemoved(const QDBusMessage &message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() < 2)
        return;
    const QString path = qvariant_cast<QDBusObjectPath>(args.at(0)).path();
    if (args.at(1).toStringList().contains(bluezdbus::adapter))
        emit adapterLeft(path);
    else if (args.at(1).toStringList().contains(bluezdbus::device))
        emit deviceConnection(path, false);
}
