#pragma once

#include "pacerelay.h"

#include <QList>
#include <QObject>
#include <QPointer>

class bluetoothdevice;
class leperipheral;
class relayprofile;

// What virtualtreadmill and virtualbike share: a PaceRelay running their profiles, either their
// own or one handed to them (which then outlives them), and its lines on debug(). Once the relay
// takes another device's profiles, this one is done: it no longer hears the relay nor steers it.
class relaydevice : public QObject
{
    Q_OBJECT
public:
    // A training application is connected.
    bool connected() const;
    // How many training applications are connected.
    int centralCount() const;
    leperipheral *peripheral() const;
    // The wait before the next advertising after a controller error.
    int nextRetryDelay() const;
    bool retryPending() const;
    // The centrals whose control point writes the relay carries out, from the next write on.
    void setAllowedCentrals(const centralallowlist &list);
    // The complete Fitness Machine profile is published (-full-ftms or the setting "full_ftms"),
    // fixed when a device is made; the settings page says a change needs a restart.
    static bool completeProfile(const bridgeoptions &options);
    // Running Speed and Cadence beside a treadmill (-rsc, the setting "running_speed_cadence" or
    // the complete profile) and Cycling Power beside a bike (-cps, "cycling_power" or the
    // complete profile), fixed the same way.
    static bool runningSpeedService(const bridgeoptions &options);
    static bool cyclingPowerService(const bridgeoptions &options);

signals:
    void debug(QString string);

protected:
    // On this relay; on one of its own, made with the options, when null.
    relaydevice(pacerelay *relay, const bridgeoptions &options);
    void start(const pacerelay::wording &words, const QList<relayprofile *> &units);
    // Every profile reads this machine from now on.
    void attach(bluetoothdevice *machine);

    QPointer<pacerelay> relay;

private:
    QList<QPointer<relayprofile>> profiles;
};
