#pragma once

#include "relayprofile.h"

// The Cycling Speed and Cadence service of a plain cadence sensor: the bike's crank data once a
// second. Writes to its SC Control Point are taken and not acted on.
class cadenceprofile : public relayprofile
{
public:
    using relayprofile::relayprofile;

    QLowEnergyServiceData service() const override;
    bool publish(pacerelay &relay) override;
    void written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value) override;
};
