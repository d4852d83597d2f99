#pragma once

#include "stackwatch.h"

#include <QBluetoothAddress>
#include <QDBusConnection>
#include <QTimer>

class QDBusMessage;

// The machine side's adapter as bluetoothd announces it: added, removed, powered on and off, and
// bluetoothd itself leaving the bus and coming back. Nothing is polled: every change is a signal.
class bluezstackwatch : public stackwatch
{
    Q_OBJECT
public:
    // A null address follows the first adapter.
    bluezstackwatch(const QDBusConnection &bus, const QBluetoothAddress &adapter, QObject *parent = nullptr);

    state current() const override { return m_state; }

private slots:
    void announced(const QDBusMessage &message);

private:
    void evaluate();
    state probe() const;
    void set(state now);

    QDBusConnection m_bus;
    QBluetoothAddress m_adapter;
    state m_state = AdapterMissing;
    // bluetoothd left the bus and has not come back yet, or came back and has not yet announced
    // its adapters (it reads them from the kernel after it took its name).
    bool m_gone = false;
    QTimer m_settling;
    // A bluetoothd that ends (TERM) removes its adapters before it leaves the bus: an adapter
    // that goes is taken as gone only when bluetoothd stays.
    QTimer m_holdoff;
};
