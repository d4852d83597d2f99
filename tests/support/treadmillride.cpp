#include "treadmillride.h"

#include "domyosframes.h"
#include "simradio.h"

#include <QTest>

simmachine::rates beltRamps(double speed, double incline)
{
    simmachine::rates r;
    r.speed = speed;
    r.incline = incline;
    return r;
}

// The manager only looks for the console once the event loop runs: the ramps are in place by then.
treadmillbridge::treadmillbridge(const simmachine::rates &ramps)
    : manager(true, QString()), created(&manager, &bluetooth::deviceConnected)
{
    machine.setRates(ramps);
}

bool treadmillbridge::polled()
{
    return created.wait(3000) && QTest::qWaitFor([this] { return machine.count(domyosframes::poll) > 0; }, 5000);
}

treadmillride::treadmillride(simradio *air, const simmachine::rates &ramps)
    : treadmillbridge(ramps), app(air), ready(&app, &simtrainingapp::readyToRide)
{}

bool treadmillride::up()
{
    return created.wait(3000) && ready.wait(5000);
}
