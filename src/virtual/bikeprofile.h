#pragma once

#include "relayprofile.h"

class bike;

// The Fitness Machine service of an indoor bike: Indoor Bike Data once a second; the
// application's resistance and simulation requests become resistance requests, and every request
// is answered with an indication. Without a bike one standing still is published and the requests
// that need one fail.
//
// Complete (-full-ftms), it is the standard's indoor bike: control is requested first, and changes
// are notified as statuses (see ftmscontrol).
class bikeprofile : public relayprofile
{
public:
    bikeprofile(bluetoothdevice *machine, quint8 resistanceOffset, quint8 resistanceGain, bool complete,
                const bridgeoptions &options)
        : relayprofile(machine, options), offset(resistanceOffset), gain(resistanceGain), full(complete),
          control(ftmscontrol::Bike, options.limits)
    {}

    QLowEnergyServiceData service() const override;
    bool publish(pacerelay &relay) override;
    void written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value) override;
    void centralLeft() override { control.centralLeft(); }
    void centralDeparted(pacerelay &relay, const QBluetoothAddress &central) override
    {
        if (control.centralLeft(central))
            controlReleased(relay, central);
    }
    quint16 machineType() const override;

private:
    void request(pacerelay &relay, const QByteArray &value);

    quint8 offset;
    quint8 gain;
    bool full;
    ftmscontrol control;
    // The elapsed time last published, held while the bike is away.
    double heldElapsed = 0;
};
