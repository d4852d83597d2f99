#pragma once

#include "relayprofile.h"

class treadmill;

// The Running Speed and Cadence service beside a treadmill's Fitness Machine service, for the
// watches and phones that read a foot pod (-rsc): the belt's speed and distance once a second,
// standing still while the treadmill is away. Its SC Control Point sets the distance (Set
// Cumulative Value) and answers the rest as the standard has a sensor of one location without
// calibration answer; nothing here drives the machine.
class runningprofile : public relayprofile
{
public:
    using relayprofile::relayprofile;

    QLowEnergyServiceData service() const override;
    bool publish(pacerelay &relay) override;
    void written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value) override;

private:
    // The distance published, in metres: the machine's odometer counted on from where it was
    // (another machine, or one that started again at 0, goes on from the distance published) or
    // from where a central set it.
    double distance = 0;
    double base = 0;
    double lastOdometer = 0;
    const void *lastSource = nullptr;
};
