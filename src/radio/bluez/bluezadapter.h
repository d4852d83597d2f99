#pragma once

#include <QBluetoothAddress>
#include <QDBusConnection>
#include <QList>
#include <QString>

// One adapter as bluetoothd publishes it on D-Bus (org.bluez.Adapter1 at /org/bluez/hciN).
class bluezadapter
{
public:
    QString path;              // /org/bluez/hci1
    QString name;              // hci1
    QBluetoothAddress address; // 00:AA:01:01:00:01
    bool powered = false;

    bool isValid() const { return !path.isEmpty(); }
    QString describe() const { return name + QStringLiteral(" (") + address.toString() + QStringLiteral(")"); }

    // Every adapter bluetoothd knows, in the order of their names; empty without bluetoothd.
    static QList<bluezadapter> all(const QDBusConnection &bus = QDBusConnection::systemBus());
    // An adapter named like "hci1" or given by its address; invalid when there is none.
    static bluezadapter find(const QString &nameOrAddress, const QList<bluezadapter> &adapters);
    // Qt's peripheral reaches the controller through raw HCI, which takes root or CAP_NET_ADMIN.
    static bool hasRawHciPrivilege();
};
