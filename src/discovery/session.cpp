#include "session.h"

#include "bike.h"
#include "leperipheral.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"

namespace {
void attach(virtualtreadmill *relay, treadmill *driver)
{
    relay->setTreadmill(driver);
}

void attach(virtualbike *relay, bike *driver)
{
    relay->setBike(driver);
}

// The peripheral too: only ever on the simulated air, as the program's session is never deleted
// and Qt 5 crashes destroying a peripheral whose advertising failed.
template <typename R> void discard(R *relay)
{
    if (!relay)
        return;
    leperipheral *peripheral = relay->peripheral();
    delete relay;
    delete peripheral;
}

template <typename R, typename D, typename Make>
R *shareRelay(R *&relay, D *driver, const QString &creating, bool showAttachment, Make make)
{
    if (!relay) {
        emit driver->debug(creating);
        relay = make();
        QObject::connect(relay, &R::debug, driver, &bluetoothdevice::debug);
        return relay;
    }
    // Connected first, so the attachment itself shows in the log.
    if (showAttachment)
        QObject::connect(relay, &R::debug, driver, &bluetoothdevice::debug);
    attach(relay, driver);
    if (!showAttachment)
        QObject::connect(relay, &R::debug, driver, &bluetoothdevice::debug);
    return relay;
}
} // namespace

session::session() = default;

session::~session()
{
    discard(domyosTreadmill.relay);
    discard(domyosBike.relay);
    discard(echelon.relay);
    discard(trxAppGate.relay);
}

virtualtreadmill *session::share(virtualtreadmill *&relay, treadmill *driver, bool noHeartService, bool showAttachment)
{
    return shareRelay(relay, driver, QStringLiteral("creating virtual treadmill interface..."), showAttachment,
                      [&] { return new virtualtreadmill(driver, noHeartService); });
}

virtualbike *session::share(virtualbike *&relay, bike *driver, bool noWriteResistance, bool noHeartService,
                            uint8_t bikeResistanceOffset, uint8_t bikeResistanceGain, bool showAttachment)
{
    return shareRelay(relay, driver, QStringLiteral("creating virtual bike interface..."), showAttachment, [&] {
        return new virtualbike(driver, noWriteResistance, noHeartService, bikeResistanceOffset, bikeResistanceGain);
    });
}

void session::release(bluetoothdevice *driver)
{
    for (virtualtreadmill *relay : {domyosTreadmill.relay, trxAppGate.relay}) {
        if (relay && relay->attachedTreadmill() == driver)
            relay->setTreadmill(nullptr);
    }
    for (virtualbike *relay : {domyosBike.relay, echelon.relay}) {
        if (relay && relay->attachedBike() == driver)
            relay->setBike(nullptr);
    }
}
