#pragma once

#include "bridgeoptions.h"
#include "gattcharacteristic.h"
#include "retryspacing.h"

#include <QBluetoothAddress>
#include <QList>
#include <QLowEnergyAdvertisingData>
#include <QLowEnergyController>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

class leperipheral;
class lelocalservice;
class relayprofile;

// The one PaceRelay peripheral and its lifecycle: it adds the services of its profiles, advertises
// them, publishes once a second while a central is connected, adds again the services the stack
// forgot when the central left (Qt's forgets them, BlueZ's keeps them) and, after a controller
// error, advertises again with
// growing spacing. Its peripheral is never deleted, as Qt 5 crashes destroying one whose
// advertising failed; so the relay outlives the virtual device that built it and can take another
// set of profiles, when the machine family changes.
class pacerelay : public QObject
{
    Q_OBJECT
public:
    // The texts the lifecycle logs with; each virtual device keeps the ones it always had.
    struct wording
    {
        QString name;        // errors read "<name>::controller:ERROR <error>"
        QString reconnected; // the central left and the services were added again
        QString retried;     // advertising again after an error
        QString idle;        // a tick without a central
        QString busy;        // a tick with a central; may be empty
        QString writeFailed; // a write into a local characteristic threw
        // Every write logged as "<name>::writeCharacteristic <service> <characteristic> <bytes>".
        bool logWrites = false;
    };

    // Serves as many training applications at once as the options say, where the stack can, and
    // takes control point writes from the centrals of their allow-list.
    explicit pacerelay(QObject *parent = nullptr, const bridgeoptions &options = bridgeoptions());
    ~pacerelay() override;

    // Takes these profiles over in place of the current ones: a connected central is dropped, the
    // new services replace the old and are advertised. Lines logged meanwhile come from the event
    // loop, when whoever set the profiles up listens.
    void setProfiles(const wording &words, const QList<relayprofile *> &profiles);

    // A training application is connected.
    bool connected() const;
    // How many are.
    int centralCount() const;
    // The central whose write is being handled; null outside a write.
    QBluetoothAddress writer() const { return currentWriter; }
    // The centrals whose control point writes are carried out; empty: any. A new list judges the
    // next write.
    const centralallowlist &allowedCentrals() const { return allowed; }
    void setAllowedCentrals(const centralallowlist &list) { allowed = list; }
    leperipheral *peripheral() const;
    // The wait before the next advertising after a controller error.
    int nextRetryDelay() const { return spacing.peek(); }
    bool retryPending() const { return retryTimer.isActive(); }

    void log(const QString &line);
    // Sends a value through a characteristic of the profile's service; false, after a line, when
    // no central can receive it.
    bool send(const relayprofile *profile, quint16 characteristic, const QByteArray &value);
    // The same for one central only (where the stack can address one).
    bool sendTo(const QBluetoothAddress &central, const relayprofile *profile, quint16 characteristic,
                const QByteArray &value);
    // The answer to the write being handled: to its writer alone while others are connected, as
    // any value otherwise.
    bool reply(const relayprofile *profile, quint16 characteristic, const QByteArray &value);
    // To every connected central but this one.
    void sendToOthers(const QBluetoothAddress &central, const relayprofile *profile, quint16 characteristic,
                      const QByteArray &value);
    void writeCharacteristic(lelocalservice *service, const gattcharacteristic &characteristic,
                             const QByteArray &value);

signals:
    void debug(QString string);
    // Another set of profiles took over; the virtual device of the earlier set is done.
    void profilesReplaced();
    // A training application came or went.
    void centralsChanged(int count);

private:
    struct unit
    {
        QPointer<relayprofile> profile;
        QPointer<lelocalservice> service;
    };

    void tick();
    void centralLeft();
    void centralCame(const QBluetoothAddress &central);
    void centralWent(const QBluetoothAddress &central);
    lelocalservice *serviceOf(const relayprofile *profile) const;
    void controllerError(QLowEnergyController::Error newError);
    void retryAdvertising();
    void addServices(bool onlyDead);
    void advertiseOrRetry();
    void scheduleRetry();
    void flushLines();

    QPointer<leperipheral> leController;
    int centralsServed;
    centralallowlist allowed;
    QList<unit> units;
    wording words;
    QLowEnergyAdvertisingData advertisingData;
    QTimer publishTimer;
    QTimer retryTimer;
    retryspacing spacing;
    // Lines logged while profiles are being set up, before their device's creator listens.
    int holding = 0;
    QStringList heldLines;
    QBluetoothAddress currentWriter;
};
