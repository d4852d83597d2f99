#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusPendingCall>
#include <QLowEnergyAdvertisingData>
#include <QLowEnergyAdvertisingParameters>
#include <QObject>

class QDBusMessage;

// A peripheral's advertisement: an org.bluez.LEAdvertisement1 object registered with the
// adapter's LEAdvertisingManager1, and the adapter's alias, which is the advertised name while
// the peripheral lives. It is registered afresh under a new path each time, and withdrawn from
// the old one; it says when bluetoothd refused or released it, and the peripheral decides what
// follows.
class bluezadvertisement : public QObject
{
    Q_OBJECT
public:
    bluezadvertisement(const QDBusConnection &bus, const QString &adapterPath, QObject *parent = nullptr);

    void setData(const QLowEnergyAdvertisingParameters &parameters, const QLowEnergyAdvertisingData &advertising,
                 const QLowEnergyAdvertisingData &scanResponse);
    // The path of the advertisement asked for or registered; empty when none.
    QString path() const { return m_path; }
    bool isAt(const QString &path) const { return !m_path.isEmpty() && path == m_path; }
    void registerAt(const QString &path);
    // Withdrawn from bluetoothd, if there is one.
    void withdraw();
    // bluetoothd ended and holds it no more.
    void forget() { m_path.clear(); }
    bool handleMessage(const QDBusMessage &message);
    QString introspect() const;

    void nameAdapter(const QString &name);
    void restoreAdapterName();

signals:
    // bluetoothd gave the advertisement up (Release).
    void released();
    // bluetoothd refused the registration; the advertisement is none now.
    void refused(const QDBusError &error);

private:
    void sendRegistration(const QString &path);
    void sendWithdrawal(const QString &path);
    QVariantMap properties() const;

    QDBusConnection m_bus;
    QString m_adapterPath;
    QLowEnergyAdvertisingParameters m_parameters;
    QLowEnergyAdvertisingData m_advertising;
    QLowEnergyAdvertisingData m_scanResponse;
    QString m_path;
    // The last withdrawal sent; a registration waits for its answer.
    QDBusPendingCall m_unregistering = QDBusPendingCall::fromCompletedCall(QDBusMessage());
    // What the adapter's alias was before it was named (see nameAdapter), "" for the system's name.
    bool m_renamed = false;
    QString m_adapterName;
    QString m_previousAlias;
};
