/*
 * Finds the Bluetooth adapters by asking bluetoothd once for its objects, picks one of them by
 * name or address, and tells whether the process may use raw HCI. The list is a snapshot: find()
 * searches what all() returned earlier and does not ask the bus again.
 */
#include "bluezadapter.h"

#include "bluezdbus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <unistd.h>

QList<bluezadapter> bluezadapter::all(const QDBusConnection &bus)
{
    QList<bluezadapter> result;
    if (!bus.isConnected())
        return result;
    bluezdbus::registerTypes();
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, QStringLiteral("/"),
                                                       bluezdbus::objectManager, QStringLiteral("GetManagedObjects"));
    // Blocks the calling thread for up to 5 seconds. An error reply or a timeout gives an empty
    // list, the same as no adapters.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return result;
    const bluezdbus::objectmap objects = qdbus_cast<bluezdbus::objectmap>(reply.arguments().at(0));
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        // The reply also holds objects that are not adapters, such as devices; only those with the
        // adapter interface count.
        if (!it.value().contains(bluezdbus::adapter))
            continue;
        const QVariantMap properties = it.value().value(bluezdbus::adapter);
        bluezadapter a;
        a.path = it.key().path();
        a.name = a.path.section(QLatin1Char('/'), -1);
        a.address = QBluetoothAddress(properties.value(QStringLiteral("Address")).toString());
        a.powered = properties.value(QStringLiteral("Powered")).toBool();
        result << a;
    }
    // hci2 before hci10.
    std::sort(result.begin(), result.end(), [](const bluezadapter &x, const bluezadapter &y) {
        // Comparing the length first gives numeric order, since the names carry no leading zeros;
        // plain text order would put hci10 first.
        return x.name.size() != y.name.size() ? x.name.size() < y.name.size() : x.name < y.name;
    });
    return result;
}

bluezadapter bluezadapter::find(const QString &nameOrAddress, const QList<bluezadapter> &adapters)
{
    const QString wanted = nameOrAddress.trimmed();
    const QBluetoothAddress address(wanted);
    // The colon is required because QBluetoothAddress also accepts twelve bare hex digits; such a
    // text is compared as a name here. So is one that parses to the null address.
    const bool byAddress = wanted.contains(QLatin1Char(':')) && !address.isNull();
    for (const bluezadapter &a : adapters) {
        if (byAddress ? a.address == address : a.name == wanted)
            return a;
    }
    return bluezadapter();
}

bool bluezadapter::hasRawHciPrivilege()
{
    if (geteuid() == 0)
        return true;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QString text = QString::fromLatin1(status.readAll());
    // The multiline option lets ^ match at the start of the CapEff line, which lies in the middle
    // of the text.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^CapEff:\\s*([0-9a-fA-F]+)"),
                                                         QRegularExpression::MultilineOption)
                                          .match(text);
    if (!m.hasMatch())
        return false;
    const quint64 effective = m.captured(1).toULongLong(nullptr, 16);
    const int capNetAdmin = 12;
    // The mask has one bit per capability. 0x3000 shifted by 12 is 3, whose lowest bit is set;
    // 0x2000 gives 2, so the answer is no.
    return (effective >> capNetAdmin) & 1U;
}
