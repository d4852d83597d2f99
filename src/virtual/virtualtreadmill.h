#pragma once

#include "relaydevice.h"
#include "treadmill.h"

#include <QPointer>

// PaceRelay as a fitness-machine treadmill. Once a second it notifies the attached treadmill's
// speed, inclination and heart rate to the connected training application, and hands the
// application's speed, inclination, start and stop requests to the treadmill's request fields.
// It lives for the whole process (its relay's peripheral must never be deleted) and outlives
// drivers: the next driver of the family attaches itself with setTreadmill(); while none is
// attached nothing is published and requests are dropped.
class virtualtreadmill : public relaydevice
{
    Q_OBJECT
public:
    virtualtreadmill(treadmill *t, bool noHeartService, pacerelay *relay = nullptr,
                     const bridgeoptions &options = bridgeoptions());

    // Attaches the treadmill to re-publish; null detaches.
    void setTreadmill(treadmill *t);
    treadmill *attachedTreadmill() const { return treadMill; }

private:
    QPointer<treadmill> treadMill;
};
