#pragma once

#include "relayprofile.h"

// The Cycling Power service beside a bike's own services, for the watches and bike computers
// that read a power meter (-cps): the bike's power (corrected as the options say) and its crank
// data once a second; while the bike is away no power, and the count and its time stand still.
// Its control point answers every request as the standard has a sensor without any of its
// procedures answer; nothing here drives the machine.
class powerprofile : public relayprofile
{
public:
    using relayprofile::relayprofile;

    QLowEnergyServiceData service() const override;
    bool publish(pacerelay &relay) override;
    void written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value) override;

private:
    // The whole revolutions published and the time of the last one, in 1/1024 s.
    double heldRevolutions = 0;
    quint16 heldEventTime = 0;
    bool held = false;
};
