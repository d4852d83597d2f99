#pragma once

class bluetoothdevice;

// What the drivers of a session share of the PaceRelay that training applications see, as the
// device layer knows it: a driver whose machine is gone asks to be released, so that nothing it
// holds is published any more. The relay lives above this floor (see sharedrelay), and the
// session owns it through this.
class relayshare
{
public:
    virtual ~relayshare() = default;
    // The driver no longer feeds the training application; the next one attaches itself once
    // its machine runs.
    virtual void release(bluetoothdevice *driver) = 0;
};
