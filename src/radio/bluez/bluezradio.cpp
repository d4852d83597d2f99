#include "bluezradio.h"

#include "bluezbus.h"
#include "bluezcentral.h"
#include "bluezdbus.h"
#include "bluezperipheral.h"
#include "bluezrfcommserver.h"
#include "bluezstackwatch.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDebug>

bluezradio::bluezradio(const bluezadapter &peripheralAdapter, const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_adapter(peripheralAdapter), m_bus(bus)
{
    bluezdbus::registerTypes();
    // A program that ends through its event loop gives its sockets back too.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
            bluezremoteservice::giveBackAllNow();
            closeWritesBus();
        });
}

lecentral *bluezradio::createCentral(const QBluetoothDeviceInfo &remote, QObject *parent,
                                     const QBluetoothAddress &local)
{
    // Recorded before the backend is chosen, so isCentralTarget also knows an address served by
    // the plain Qt central. Nothing removes an entry.
    m_targets.insert(remote.address().toUInt64());
    if (!notifySockets())
        return qtradio::createCentral(remote, parent, local);
    return new bluezcentral(qtradio::createCentral(remote, nullptr, local), m_bus, writesBus(), parent);
}

bluezbus *bluezradio::writesBus()
{
    if (m_writesTried)
        return m_writes;
    // Set before the attempt, so a failed open is not repeated: later calls return the null
    // m_writes at once, and the outcome is logged a single time.
    m_writesTried = true;
    QString why;
    m_writes = bluezbus::open(m_bus, QString(), this, &why);
    if (m_writes)
        qDebug().noquote() << "bluez central: writes with response on a bus connection of the program's own,"
                           << m_writes->uniqueName();
    else
        qDebug().noquote() << "bluez central: writes with response on Qt D-Bus's connection; none of its own:" << why;
    return m_writes;
}

void bluezradio::closeWritesBus()
{
    if (m_writes)
        m_writes->close();
}

leperipheral *bluezradio::createPeripheral(QObject *parent, const QBluetoothAddress &local)
{
    bluezadapter adapter = m_adapter;
    // A null address, the radio's own address or one that matches no adapter all leave the radio's
    // adapter in place.
    if (!local.isNull() && local != adapter.address) {
        const bluezadapter named = bluezadapter::find(local.toString(), bluezadapter::all(m_bus));
        if (named.isValid())
            adapter = named;
    }
    if (adapter.isValid() && !adapter.powered) {
        // Advertising needs a powered controller; a user may do this through bluetoothctl too.
        qDebug().noquote() << "bluez peripheral: powering" << adapter.name << "on";
        QDBusMessage set = QDBusMessage::createMethodCall(bluezdbus::service, adapter.path, bluezdbus::properties,
                                                          QStringLiteral("Set"));
        set << bluezdbus::adapter << QStringLiteral("Powered") << QVariant::fromValue(QDBusVariant(true));
        // Sent without waiting for the answer, so the peripheral below is created while the
        // adapter may still be off. The timeout is 10 seconds.
        m_bus.asyncCall(set, 10000);
    }
    // Without a valid adapter the peripheral still gets a well-formed object path.
    const QString path = adapter.isValid() ? adapter.path : QStringLiteral("/org/bluez/hci0");
    return new bluezperipheral(this, m_bus, path, adapter.address, parent);
}

rfcommserver *bluezradio::createRfcommServer(QObject *parent, const QBluetoothAddress &local)
{
    return new bluezrfcommserver(m_bus, orMachineAdapter(local), parent);
}

stackwatch *bluezradio::createStackWatch(QObject *parent)
{
    return new bluezstackwatch(m_bus, machineAdapter(), parent);
}

void bluezradio::endingNow()
{
    bluezremoteservice::giveBackAllNow();
    closeWritesBus();
    bluezperipheral::releaseAllCentralsNow();
    qtradio::endingNow();
}
