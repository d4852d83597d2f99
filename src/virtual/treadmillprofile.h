#pragma once

#include "relayprofile.h"

class treadmill;

// The Fitness Machine service of a treadmill: Treadmill Data once a second, and the application's
// speed, inclination, start and stop requests handed to the treadmill's request fields. Nothing is
// answered. Without a treadmill a standing belt is published and requests are dropped.
//
// Complete (-full-ftms), it is the standard's treadmill: control is requested first, every
// request is answered, and changes are notified as statuses (see ftmscontrol).
class treadmillprofile : public relayprofile
{
public:
    treadmillprofile(bluetoothdevice *machine, bool complete, const bridgeoptions &options)
        : relayprofile(machine, options), full(complete), control(ftmscontrol::Treadmill, options.limits)
    {}

    QLowEnergyServiceData service() const override;
    QList<QBluetoothUuid> advertised() const override;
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
    treadmill *attached() const;
    void request(pacerelay &relay, const QByteArray &value);

    bool full;
    ftmscontrol control;
    // The elapsed time last published, held while the machine is away.
    double heldElapsed = 0;
};
