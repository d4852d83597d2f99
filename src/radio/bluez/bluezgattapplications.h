#pragma once

#include <QDBusConnection>
#include <QList>
#include <QLowEnergyServiceData>
#include <QObject>
#include <QPointer>
#include <QStringList>

class bluezlocalservice;

// A peripheral's GATT database as bluetoothd holds it: every service a GATT application of its
// own, registered with the adapter's GattManager1. A service added again replaces the live one
// of the same UUID. Registered once, the applications stay at their handles for every central to
// come; only a bluetoothd that ended and forgot them is given them again.
class bluezgattapplications : public QObject
{
    Q_OBJECT
public:
    bluezgattapplications(const QDBusConnection &bus, const QString &adapterPath, QObject *parent = nullptr);

    QDBusConnection bus() const { return m_bus; }
    // The service published as the application at `path` and registered; the services' parent
    // is `parent`.
    bluezlocalservice *add(const QLowEnergyServiceData &data, const QString &path, QObject *parent);
    void unregisterApplication(const QString &applicationPath);
    // bluetoothd ended: it holds the applications and their subscriptions no more.
    // While bluetoothd (or the adapter) is away, services added wait for registerAgain().
    void setHeld(bool held) { m_held = held; }
    void registrationsLost();
    // A bluetoothd that started is given every live service again.
    void registerAgain();
    // The peripheral leaves: every service is withdrawn and ends.
    void invalidateAll();

    // The service whose application holds the object at `path`, or none.
    bluezlocalservice *serviceAt(const QString &path) const;
    // The application paths of the live services.
    QStringList livePaths() const;
    // bluetoothd named the central's device object in a call to the database.
    void centralUsed(const QString &devicePath) { emit usedBy(devicePath); }

signals:
    void usedBy(const QString &devicePath);
    // bluetoothd refused a service that is still wanted; the text says which and why.
    void refused(const QString &text);

private:
    void registerApplication(bluezlocalservice *service);

    QDBusConnection m_bus;
    QString m_adapterPath;
    QList<QPointer<bluezlocalservice>> m_services;
    bool m_held = true;
};
