#pragma once

#include "bluetooth.h"
#include "domyostreadmill.h"
#include "quietapp.h"
#include "simdomyostreadmill.h"

#include <QSignalSpy>

class simradio;

// The console's ramps, in km/h and percent a second; what is not given keeps its default.
simmachine::rates beltRamps(double speed, double incline = simmachine::rates().incline);

// A Domyos treadmill bridged on the bench's air, made in a test function: the simulated console at
// the ramps the test wants, the real manager that finds it (no name filter) with the bridge's
// options the test wants, and a spy on the manager's drivers from the start.
class treadmillbridge
{
public:
    explicit treadmillbridge(const simmachine::rates &ramps, const bridgeoptions &options = bridgeoptions());

    domyostreadmill *driver() { return qobject_cast<domyostreadmill *>(manager.device()); }
    // A driver within 3 s, and the console polled by it within 5 s after.
    bool polled();

    simdomyostreadmill machine;
    bluetooth manager;
    QSignalSpy created;
};

// The bridged treadmill and the training application riding its PaceRelay, looking for it from
// the start, with a spy on the application's readiness from the start as well.
class treadmillride : public treadmillbridge
{
public:
    treadmillride(simradio *air, const simmachine::rates &ramps, const bridgeoptions &options = bridgeoptions());

    // A driver within 3 s, and after it the application ready to ride within 5 s.
    bool up();

    quietapp app;
    QSignalSpy ready;
};
