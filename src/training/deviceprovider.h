#pragma once

#include "requestlimits.h"

class bluetoothdevice;

// Whoever knows the machine of the moment; a training program asks it on every use, since the
// machine can be lost and found again under it.
class deviceprovider
{
public:
    virtual ~deviceprovider() = default;
    // The current driver, or null.
    virtual bluetoothdevice *device() = 0;
    // The user's limits on what a program asks of the machine; none unless said.
    virtual requestlimits limits() const { return requestlimits(); }
};
