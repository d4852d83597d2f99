#include "bluezdbus.h"

#include <QDBusMetaType>

namespace bluezdbus {
const QString service = QStringLiteral("org.bluez");
const QString objectManager = QStringLiteral("org.freedesktop.DBus.ObjectManager");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString adapter = QStringLiteral("org.bluez.Adapter1");
const QString device = QStringLiteral("org.bluez.Device1");
const QString advertisingManager = QStringLiteral("org.bluez.LEAdvertisingManager1");
const QString advertisement = QStringLiteral("org.bluez.LEAdvertisement1");
const QString gattManager = QStringLiteral("org.bluez.GattManager1");
const QString gattService = QStringLiteral("org.bluez.GattService1");
const QString gattCharacteristic = QStringLiteral("org.bluez.GattCharacteristic1");
const QString gattDescriptor = QStringLiteral("org.bluez.GattDescriptor1");

// Registering again is harmless: Qt keeps one entry for each type.
void registerTypes()
{
    qDBusRegisterMetaType<interfacemap>();
    qDBusRegisterMetaType<objectmap>();
}

QString addressOfDevicePath(const QString &path)
{
    const QString last = path.section(QLatin1Char('/'), -1);
    if (!last.startsWith(QLatin1String("dev_")))
        return QString();
    return last.mid(4).replace(QLatin1Char('_'), QLatin1Char(':'));
}

QString uuidText(const QBluetoothUuid &uuid)
{
    return uuid.toString().remove(QLatin1Char('{')).remove(QLatin1Char('}')).toLower();
}

QString introspectNode(const QString &name)
{
    return QStringLiteral("<node name=\"") + name + QStringLiteral("\"/>");
}

QString introspectInterface(const QString &name)
{
    return QStringLiteral("<interface name=\"") + name + QStringLiteral("\"/>");
}
} // namespace bluezdbus
