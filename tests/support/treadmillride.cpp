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
treadmillbridge::treadmillbridge(const simmachine::rates &ramps, const bridgeoptions &options)
    : manager(true, QString()), created(&manager, &bluetooth::deviceConnected)
{
    machine.setRates(ramps);
    manager.setOptions(options);
}

bool treadmillbridge::polled()
{
    return created.wait(3000) && QTest::qWaitFor([this] { return machine.count(domyosframes::poll) > 0; }, 5000);
}

treadmillride::treadmillride(simradio *air, const simmachine::rates &ramps, const bridgeoptions &options)
    : treadmillbridge(ramps, options), app(air), ready(&app, &simtrainingapp::readyToRide)
{}

bool treadmillride::up()
{
    return created.wait(3000) && ready.wait(5000);
}
