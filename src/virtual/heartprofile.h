#pragma once

#include "relayprofile.h"

// The Heart Rate service: the attached machine's heart rate, once a second; 0 while it is away.
class heartprofile : public relayprofile
{
public:
    using relayprofile::relayprofile;

    QLowEnergyServiceData service() const override;
    bool publish(pacerelay &relay) override;
};
