#pragma once

#include "airscope.h"
#include "logcapture.h"
#include "workplace.h"

#include <memory>

// The set-up, once for the process, of a test that runs drivers and PaceRelay on the simulated
// air: PaceRelay lives for the process, and so does the air it is on. A test class takes this as
// a second base, so that its functions use capture and air as members of their own.
class bridgebench
{
protected:
    // In initTestCase(): a working directory of its own made current, the log captured from now on
    // (the test runner has installed its own message handler by then) and the air installed until
    // the test object goes. False when the directory could not be made.
    bool openBench();

    workplace place;
    std::unique_ptr<logcapture> capture;
    airscope air;
};
