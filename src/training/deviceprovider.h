#pragma once

class bluetoothdevice;

// Whoever knows the machine of the moment; a training program asks it on every use, since the
// machine can be lost and found again under it.
class deviceprovider
{
public:
    virtual ~deviceprovider() = default;
    // The current driver, or null.
    virtual bluetoothdevice *device() = 0;
};
