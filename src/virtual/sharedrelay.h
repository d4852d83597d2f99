#pragma once

#include "bridgeoptions.h"
#include "relayshare.h"

#include <QString>

#include <cstdint>

class bike;
class bluetoothdevice;
class pacerelay;
class relaydevice;
class session;
class treadmill;
class virtualbike;
class virtualtreadmill;

// The one PaceRelay of a session and the virtual device on it, shared by the session's drivers:
// made on first use, attached to the driver on every later one, and made anew over the same relay
// when a driver needs another kind of device or other settings (the machine family changed), so a
// training application keeps finding one PaceRelay. The relay outlives the drivers; the session
// owns this, and with it the relay.
class sharedrelay : public relayshare
{
public:
    explicit sharedrelay(const bridgeoptions &options);
    ~sharedrelay() override;

    // The session's, made with the session's options on first use.
    static sharedrelay &of(session &s);

    // The virtual device for the driver. Where showAttachment, the driver's log shows the
    // attachment too.
    virtualtreadmill *share(treadmill *driver, bool noHeartService, bool showAttachment);
    virtualbike *share(bike *driver, bool noWriteResistance, bool noHeartService, uint8_t bikeResistanceOffset,
                       uint8_t bikeResistanceGain, bool showAttachment);
    void release(bluetoothdevice *driver) override;
    // The relay, once a driver made it.
    pacerelay *relay() const { return relayOfSession; }

private:
    // Whether the current device was made with these settings.
    bool current(const QString &settings) const;
    void replaceDevice(relaydevice *device, const QString &settings);

    bridgeoptions options;
    pacerelay *relayOfSession = nullptr;
    relaydevice *device = nullptr;
    QString deviceSettings;
};
