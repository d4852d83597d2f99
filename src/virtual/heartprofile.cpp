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
    // No machine, no heart rate: the last one would be a runner's who may have gone.
    bluetoothdevice *source = machine();
    return relay.send(this, fitnessprofile::HeartRateMeasurement,
                      fitnessdata::heartRateMeasurement(source ? source->currentHeart() : 0));
}
