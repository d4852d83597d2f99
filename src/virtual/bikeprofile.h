#pragma once

#include "relayprofile.h"

class bike;

// The Fitness Machine service of an indoor bike: Indoor Bike Data once a second; the
// application's resistance and simulation requests become resistance requests, and every request
// is answered with an indication. Without a bike nothing is published and the requests that need
// one fail.
class bikeprofile : public relayprofile
{
public:
    bikeprofile(bluetoothdevice *machine, quint8 resistanceOffset, quint8 resistanceGain)
        : relayprofile(machine), offset(resistanceOffset), gain(resistanceGain)
    {}

    QLowEnergyServiceData service() const override;
    bool publish(pacerelay &relay) override;
    void written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value) override;

private:
    quint8 offset;
    quint8 gain;
};
