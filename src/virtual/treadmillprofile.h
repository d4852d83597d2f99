#pragma once

#include "relayprofile.h"

class treadmill;

// The Fitness Machine service of a treadmill: Treadmill Data once a second, and the application's
// speed, inclination, start and stop requests handed to the treadmill's request fields. Nothing is
// answered. Without a treadmill nothing is published and requests are dropped.
class treadmillprofile : public relayprofile
{
public:
    using relayprofile::relayprofile;

    QLowEnergyServiceData service() const override;
    QList<QBluetoothUuid> advertised() const override;
    bool publish(pacerelay &relay) override;
    void written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value) override;

private:
    treadmill *attached() const;
};
