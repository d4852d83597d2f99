#pragma once

#include "leperipheral.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QList>
#include <QPointer>
#include <QTimer>

class QDBusError;

class bluezadvertisement;
class bluezbusowner;
class bluezgattapplications;
class bluezradio;
class bluezobjecttree;

// The peripheral role through bluetoothd's D-Bus API: the advertisement is an
// org.bluez.LEAdvertisement1 object registered with LEAdvertisingManager1 (bluezadvertisement),
// every service is a GATT application of its own registered with GattManager1
// (bluezgattapplications), and bluetoothd serves the ATT protocol. Unlike Qt 5's peripheral it
// needs no raw HCI access, so it runs as a normal user, and it works on any adapter. This class
// follows the centrals, decides when to advertise, and gives bluetoothd all again when it comes
// back (bluezbusowner).
//
// It behaves as Qt's peripheral does where the program relies on it: a service added again
// replaces the live one of the same UUID, and with one central allowed (the default) advertising
// stops when it connects. Unlike Qt's, it serves up to maxCentrals() at once (the adapter's
// devices that bluetoothd reports connected while it advertises; bluetoothd keeps each one's
// subscriptions), and it keeps its services when the last central leaves: registered once, they
// stay at the same handles for every central to come, and only the advertisement is registered
// again. A central's bluetoothd that finds a database moved caches the old services beside the
// new ones, and clients then fail on characteristics they find twice. Only a restart of
// bluetoothd, which forgets them, registers them again.
class bluezperipheral : public leperipheral
{
    Q_OBJECT
public:
    bluezperipheral(bluezradio *owner, const QDBusConnection &bus, const QString &adapterPath,
                    const QBluetoothAddress &adapterAddress, QObject *parent = nullptr);
    ~bluezperipheral() override;

    QLowEnergyController::ControllerState state() const override { return m_state; }
    QLowEnergyController::Error error() const override { return m_error; }
    QString errorString() const override { return m_errorString; }
    QBluetoothAddress localAddress() const override { return m_address; }
    QBluetoothAddress remoteAddress() const override { return m_remote; }

    lelocalservice *addService(const QLowEnergyServiceData &service, QObject *parent) override;
    void startAdvertising(const QLowEnergyAdvertisingParameters &parameters,
                          const QLowEnergyAdvertisingData &advertisingData,
                          const QLowEnergyAdvertisingData &scanResponseData) override;
    void stopAdvertising() override;
    void disconnectFromDevice() override;
    // Ends the links of the centrals and waits for them (bounded), before the program's objects
    // leave the bus. bluetoothd 5.66 calls the characteristic that sent an indication when its
    // confirmation arrives, whether or not that object is still there: one that left with the
    // program has crashed bluetoothd. With the link gone, no confirmation can come.
    void releaseCentralsNow();
    // The same for every BlueZ peripheral of the process (Ctrl-C, past every destructor).
    static void releaseAllCentralsNow();
    QList<QBluetoothAddress> centrals() const override;
    void setMaxCentrals(int count) override { m_maxCentrals = qMax(1, count); }
    int maxCentrals() const override { return m_maxCentrals; }

    // Backend internals used by the object tree.
    QString adapterPath() const { return m_adapterPath; }
    QString objectPath() const { return m_basePath; }
    bool handleMessage(const QDBusMessage &message);
    QString introspect(const QString &path) const;

private:
    // Asks bluetoothd to end each central's link, once in the program's life.
    QList<QDBusPendingCall> endLinks();
    static void awaitLinksEnded(const QList<QDBusPendingCall> &pending);

    void setState(QLowEnergyController::ControllerState s);
    void fail(QLowEnergyController::Error e, const QString &text);
    void deviceConnection(const QString &devicePath, bool isConnected);
    // A central used the database before its connection was reported: take it as connected.
    void gattAccess(const QString &devicePath);
    // This process opened the link to the address, as a central.
    bool opensLink(const QBluetoothAddress &address) const;
    bool takesCentral(const QString &devicePath) const;
    // Connected, advertising wanted, and fewer centrals than the limit.
    bool roomForMore() const;
    void acceptCentral(const QString &devicePath);
    void linkLost(const QString &devicePath);
    void advertiseWhileRoomLeft();
    void registerAdvertisement();
    void advertisementReleased();
    void advertisementRefused(const QDBusError &error);
    void applicationRefused(const QString &text);
    // bluetoothd forgets every application and advertisement when it ends, and a new one knows none.
    void stackLeft();
    void stackCame();
    // bluetoothd takes its name before it has read its adapters from the kernel: what goes on
    // the adapter waits until it offers its managers.
    bool adapterServes() const;
    void registerWithStack();

    QPointer<bluezradio> m_owner;
    QDBusConnection m_bus;
    QString m_adapterPath;
    QBluetoothAddress m_address;
    QString m_basePath;
    bluezobjecttree *m_tree = nullptr;
    bluezbusowner *m_stack = nullptr;
    bluezgattapplications *m_applications = nullptr;
    bluezadvertisement *m_advertisement = nullptr;
    QLowEnergyController::ControllerState m_state = QLowEnergyController::UnconnectedState;
    QLowEnergyController::Error m_error = QLowEnergyController::NoError;
    QString m_errorString;
    QBluetoothAddress m_remote;
    // The device objects of the centrals connected now, in the order they came.
    QStringList m_centralPaths;
    int m_maxCentrals = 1;
    // Advertising was asked for and not withdrawn: it goes on while a central may still come.
    bool m_advertisingWanted = false;
    // After a central left while others stay, the advertisement is registered once more when the
    // kernel's rotation timer has run (see linkLost).
    QTimer m_advertiseAgain;
    // Looks for the adapter's managers while bluetoothd (or the adapter) came back without them.
    QTimer m_awaitAdapter;
    int m_awaitTries = 0;
    // bluetoothd holds the applications (and the advertisement, when wanted); false from the
    // moment it or the adapter went.
    bool m_heldByStack = true;
    // Advertising was wanted when bluetoothd went: the next one gets the advertisement.
    bool m_advertiseOnReturn = false;
    // bluetoothd released the advertisement while no central was there (it does so when it ends).
    bool m_releasedWhileAdvertising = false;
    // The links were ended for the program's end: once is enough.
    bool m_released = false;
    // Numbers the applications and advertisements below m_basePath, never the same path twice.
    int m_nextObject = 0;
};
