#pragma once

#include "bluezadapter.h"
#include "qtradio.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QSet>

class bluezbus;

// Qt Bluetooth for everything, except the peripheral, which goes through bluetoothd's D-Bus
// API (it needs no privilege and works on any adapter), and the RFCOMM server's record, which
// bluetoothd publishes under a profile key of its own.
class bluezradio : public QObject, public qtradio
{
    Q_OBJECT
public:
    explicit bluezradio(const bluezadapter &peripheralAdapter, const QDBusConnection &bus = QDBusConnection::systemBus(),
                        QObject *parent = nullptr);

    QString name() const override { return QStringLiteral("bluez"); }
    lecentral *createCentral(const QBluetoothDeviceInfo &remote, QObject *parent,
                             const QBluetoothAddress &local = QBluetoothAddress()) override;
    // A local address names the adapter; none means the peripheral adapter of the radio.
    leperipheral *createPeripheral(QObject *parent, const QBluetoothAddress &local = QBluetoothAddress()) override;
    rfcommserver *createRfcommServer(QObject *parent, const QBluetoothAddress &local = QBluetoothAddress()) override;
    // Follows bluetoothd's own announcements of the machine side's adapter.
    stackwatch *createStackWatch(QObject *parent) override;
    void endingNow() override;

    bluezadapter peripheralAdapter() const { return m_adapter; }
    // The centrals take their notifications through bluetoothd's sockets (AcquireNotify), unless
    // turned off (-no-notify-sockets).
    void setNotifySockets(bool on) { m_notifySockets = on; }
    bool notifySockets() const { return m_notifySockets; }
    // Whether this process opened a central link to the address.
    bool isCentralTarget(const QBluetoothAddress &address) const { return m_targets.contains(address.toUInt64()); }

private:
    bluezbus *writesBus();
    void closeWritesBus();

    bluezadapter m_adapter;
    QDBusConnection m_bus;
    // The centrals' writes with response, on a connection of the program's own to m_bus's bus;
    // opened with the first central, closed when the program ends.
    QPointer<bluezbus> m_writes;
    bool m_writesTried = false;
    bool m_notifySockets = true;
    QSet<quint64> m_targets;
};
