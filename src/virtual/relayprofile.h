#pragma once

#include "bluetoothdevice.h"
#include "bridgeoptions.h"
#include "ftmscontrol.h"
#include "gattcharacteristic.h"

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QLowEnergyServiceData>
#include <QObject>
#include <QPointer>

class pacerelay;

// One service of PaceRelay and what flows through it: its GATT description, the services it names
// in the advertisement, the values it publishes once a second from the attached machine and the
// writes a central makes into it. The relay owns its profiles and runs the lifecycle around them;
// a new kind of PaceRelay is a new set of profiles. The machine is not owned, and a destroyed one
// reads as none. The user's limits and pairing come with the options it is made with.
class relayprofile : public QObject
{
public:
    relayprofile(bluetoothdevice *machine, const bridgeoptions &options)
        : source(machine), userLimits(options.limits), pairedWrites(options.requirePairing), correction(options.power)
    {}
    ~relayprofile() override;

    void setMachine(bluetoothdevice *machine) { source = machine; }
    bluetoothdevice *machine() const { return source; }

    virtual QLowEnergyServiceData service() const = 0;
    virtual QList<QBluetoothUuid> advertised() const;
    // Once a second while a central is connected. False ends the tick: what the next profiles
    // would send is just as unavailable.
    virtual bool publish(pacerelay &relay) = 0;
    // A central wrote this value into a characteristic of the service.
    virtual void written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value);
    // The central left; what it was granted goes with it.
    virtual void centralLeft() {}
    // One of several centrals left; the others stay connected.
    virtual void centralDeparted(pacerelay &relay, const QBluetoothAddress &central);
    // The Fitness Machine Type of the advertisement's FTMS Service Data; 0 for none.
    virtual quint16 machineType() const { return 0; }

protected:
    // What requests are held to.
    const requestlimits &limits() const { return userLimits; }
    // What a bike's power is corrected by before it is published.
    const powercorrection &power() const { return correction; }
    // The service of this profile as the options want it published.
    QLowEnergyServiceData published(const QLowEnergyServiceData &service) const;
    // Sends what a request of the complete profile brought: the answer on the control point (none
    // for what the machine did by itself), then each Fitness Machine Status, then the Training
    // Status.
    void sendOutcome(pacerelay &relay, const ftmscontrol::outcome &o);
    // The central of the write being handled is kept off the control points by the relay's
    // allow-list (-allow-central): the write is logged as refused, under this name, and goes no
    // further.
    static bool writerRefused(pacerelay &relay, const QString &name, const QByteArray &value);
    // What the machine did by itself, seen in its data (see ftmscontrol::observed): logged under
    // the name and notified as statuses.
    void reportMotion(pacerelay &relay, ftmscontrol &control, bool moving, const QString &name);
    // Control went from this central: the others hear that it is free.
    void controlReleased(pacerelay &relay, const QBluetoothAddress &central);

private:
    QPointer<bluetoothdevice> source;
    requestlimits userLimits;
    bool pairedWrites;
    powercorrection correction;
};
