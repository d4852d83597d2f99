#include "radiochoice.h"

#include "bluezradio.h"
#include "qtradio.h"

#include <QDebug>

namespace {
QString known(const QList<bluezadapter> &adapters)
{
    if (adapters.isEmpty())
        return QStringLiteral("none (is bluetoothd running?)");
    QStringList names;
    for (const bluezadapter &a : adapters)
        names << a.describe();
    return names.join(QStringLiteral(", "));
}
} // namespace

radio *radio::fallback()
{
    static qtradio *qt = new qtradio;
    return qt;
}

radiochoice radiochoice::decide(const QString &machineAdapter, const QString &peripheralAdapter,
                                const QList<bluezadapter> &adapters, bool rawHciPrivilege)
{
    radiochoice c;
    for (const QString *named : {&machineAdapter, &peripheralAdapter}) {
        if (named->isEmpty())
            continue;
        if (!bluezadapter::find(*named, adapters).isValid()) {
            c.ok = false;
            c.error = QStringLiteral("no Bluetooth adapter \"") + *named + QStringLiteral("\"; adapters: ") +
                      known(adapters);
            return c;
        }
    }
    if (!machineAdapter.isEmpty()) {
        c.machine = bluezadapter::find(machineAdapter, adapters);
        c.logLines << QStringLiteral("radio: machine side on ") + c.machine.describe();
    } else {
        c.logLines << QStringLiteral("radio: machine side on the default adapter");
    }

    QString why;
    if (!peripheralAdapter.isEmpty()) {
        c.peripheral = peripheralkind::bluez;
        c.advertiser = bluezadapter::find(peripheralAdapter, adapters);
        why = QStringLiteral("the peripheral adapter was named");
    } else if (!rawHciPrivilege) {
        c.peripheral = peripheralkind::bluez;
        // The training application looks for PaceRelay where the machine side is, unless told otherwise.
        c.advertiser = c.machine.isValid() ? c.machine : (adapters.isEmpty() ? bluezadapter() : adapters.first());
        why = QStringLiteral("no raw HCI privilege (not root, no CAP_NET_ADMIN)");
    }
    if (c.peripheral == peripheralkind::bluez) {
        c.logLines << QStringLiteral("radio: peripheral through BlueZ D-Bus on ") +
                          (c.advertiser.isValid() ? c.advertiser.describe() : QStringLiteral("hci0 (no adapter yet)")) +
                          QStringLiteral(": ") + why;
    } else {
        c.logLines << QStringLiteral("radio: peripheral through Qt Bluetooth on the default adapter (raw HCI)");
    }
    return c;
}

bool radiochoice::install(const QString &machineAdapter, const QString &peripheralAdapter, bool notifySockets,
                          QString *error)
{
    const radiochoice c =
        decide(machineAdapter, peripheralAdapter, bluezadapter::all(), bluezadapter::hasRawHciPrivilege());
    if (!c.ok) {
        if (error)
            *error = c.error;
        return false;
    }
    qtradio *r = nullptr;
    if (c.peripheral == peripheralkind::bluez) {
        auto *bluez = new bluezradio(c.advertiser);
        bluez->setNotifySockets(notifySockets);
        r = bluez;
    } else {
        r = new qtradio;
    }
    if (c.machine.isValid())
        r->setMachineAdapter(c.machine.address);
    // Lives as long as the process, like every radio.
    radio::install(r);
    for (const QString &line : c.logLines)
        qDebug().noquote() << line;
    return true;
}
