#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>

// A pairing agent that says yes, as the serial module of a classic machine does: it has no
// screen or keys, pairs "just works" with whoever asks, and takes the PIN 0000 from a central
// that still asks for one. bluetoothd refuses pairing outright while no agent is registered.
class bluezpairingagent : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.bluez.Agent1")
public:
    explicit bluezpairingagent(const QDBusConnection &bus = QDBusConnection::systemBus(), QObject *parent = nullptr);
    ~bluezpairingagent() override;

    // Registers as bluetoothd's default agent; false (with the reason in the log) when refused.
    // A bluetoothd that starts after one that ended knows no agent: it is registered with that
    // one again.
    bool registerAgent();

public slots:
    Q_SCRIPTABLE void Release() {}
    Q_SCRIPTABLE QString RequestPinCode(const QDBusObjectPath &device);
    Q_SCRIPTABLE void DisplayPinCode(const QDBusObjectPath &device, const QString &pin);
    Q_SCRIPTABLE uint RequestPasskey(const QDBusObjectPath &device);
    Q_SCRIPTABLE void DisplayPasskey(const QDBusObjectPath &device, uint passkey, ushort entered);
    Q_SCRIPTABLE void RequestConfirmation(const QDBusObjectPath &device, uint passkey);
    Q_SCRIPTABLE void RequestAuthorization(const QDBusObjectPath &device);
    Q_SCRIPTABLE void AuthorizeService(const QDBusObjectPath &device, const QString &uuid);
    Q_SCRIPTABLE void Cancel() {}

signals:
    // Something asked to pair or to use a service; the text says what and with whom.
    void asked(const QString &what);

private:
    QDBusConnection m_bus;
    QString m_path;
    bool m_registered = false;
    bool m_published = false;
};
