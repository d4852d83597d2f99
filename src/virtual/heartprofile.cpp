/*
 * Sends one heart rate measurement per relay tick from whatever machine is attached; without one,
 * the round ends for later profiles too.
 */
#include "heartprofile.h"

#include "fitnessdata.h"
#include "fitnessprofile.h"
#include "pacerelay.h"

QLowEnergyServiceData heartprofile::service() const
{
    return fitnessprofile::heartRateService();
}

bool heartprofile::publish(pacerelay &relay)
{
    bluetoothdevice *source = machine();
    if (!source)
        return false;
    return relay.send(this, fitnessprofile::HeartRateMeasurement,
                      fitnessdata::heartRateMeasurement(source->currentHeart()));
}
