#pragma once

#include "bike.h"
#include "gattcharacteristic.h"
#include "relaydevice.h"

#include <QPointer>

class lelocalservice;

// PaceRelay as a fitness-machine indoor bike, or, with the setting "bike_cadence_sensor", as a
// plain cycling cadence sensor. Once a second it notifies the attached bike's values; in the
// fitness-machine mode it turns the application's resistance and simulation requests into
// resistance requests and answers every request with an indication. It lives for the whole
// process (its relay's peripheral must never be deleted); the next driver of the family attaches
// itself with setBike(), and while none is attached nothing is published and requests are
// dropped.
class virtualbike : public relaydevice
{
    Q_OBJECT
public:
    virtualbike(bike *b, bool noWriteResistance, bool noHeartService, unsigned char bikeResistanceOffset,
                unsigned char bikeResistanceGain, pacerelay *relay = nullptr,
                const bridgeoptions &options = bridgeoptions());

    // Attaches the bike to re-publish; null detaches.
    void setBike(bike *b);
    bike *attachedBike() const { return Bike; }
    bool cadenceSensor() const { return cadenceSensorMode; }

    void writeCharacteristic(lelocalservice *service, const gattcharacteristic &characteristic,
                             const QByteArray &value);

private:
    QPointer<bike> Bike;
    bool cadenceSensorMode = false;
};
