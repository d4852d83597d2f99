#pragma once

#include "centralallowlist.h"
#include "powercorrection.h"
#include "requestlimits.h"

// What the user chose for the bridge beyond what the manager's constructor takes. Start-up makes
// it from the command line and the settings file; the manager hands it to its session, and the
// session to PaceRelay, its profiles and the drivers.
struct bridgeoptions
{
    static constexpr int defaultCentrals = 4;

    // What anything but the console may ask of the machine.
    requestlimits limits;
    // The centrals whose control point writes are carried out; empty: any.
    centralallowlist allowed;
    // The control points take writes only over an encrypted link with a paired central.
    bool requirePairing = false;
    // How many training applications PaceRelay serves at once, where the stack can.
    int maxCentrals = defaultCentrals;
    // PaceRelay publishes the complete Fitness Machine profile (so does the setting "full_ftms").
    bool fullFtms = false;
    // PaceRelay adds Running Speed and Cadence beside a treadmill (-rsc), Cycling Power beside a
    // bike (-cps); so do the settings "running_speed_cadence" and "cycling_power", and the
    // complete profile.
    bool runningSpeed = false;
    bool cyclingPower = false;
    // What a bike's power is corrected by where it is published and recorded.
    powercorrection power;
};
