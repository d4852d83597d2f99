#pragma once

#include "relayprofile.h"

// The Cycling Speed and Cadence service of a plain cadence sensor: the bike's crank data once a
// second, standing still while the bike is away. Writes to its SC Control Point are taken and not acted on; complete (-full-ftms), each
// is answered as the standard has a sensor without wheel data or several locations answer.
class cadenceprofile : public relayprofile
{
public:
    cadenceprofile(bluetoothdevice *machine, bool complete, const bridgeoptions &options)
        : relayprofile(machine, options), full(complete)
    {}

    QLowEnergyServiceData service() const override;
    bool publish(pacerelay &relay) override;
    void written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value) override;

private:
    bool full;
    double heldRevolutions = 0;
    quint16 heldEventTime = 0;
};
