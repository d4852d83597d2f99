#include "sharedrelay.h"

#include "bike.h"
#include "leperipheral.h"
#include "pacerelay.h"
#include "session.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"

#include <memory>

namespace {
template <typename R> void connectLog(R *device, bluetoothdevice *driver)
{
    QObject::connect(device, &R::debug, driver, &bluetoothdevice::debug);
}

// Hands the shared device to a new driver; where showAttachment, its log is connected first, so
// the attachment itself shows in the driver's log.
template <typename R, typename A> R *attach(R *device, bluetoothdevice *driver, bool showAttachment, A setMachine)
{
    if (showAttachment)
        connectLog(device, driver);
    setMachine(device);
    if (!showAttachment)
        connectLog(device, driver);
    return device;
}
} // namespace

sharedrelay::sharedrelay(const bridgeoptions &o) : options(o)
{}

sharedrelay::~sharedrelay()
{
    // Only ever on the simulated air, as the program's session is never deleted: Qt 5 crashes
    // destroying a peripheral whose advertising failed.
    if (!relayOfSession)
        return;
    leperipheral *peripheral = relayOfSession->peripheral();
    delete device;
    delete relayOfSession;
    delete peripheral;
}

sharedrelay &sharedrelay::of(session &s)
{
    auto *mine = dynamic_cast<sharedrelay *>(s.relays());
    if (!mine) {
        auto made = std::make_unique<sharedrelay>(s.options);
        mine = made.get();
        s.setRelays(std::move(made));
    }
    return *mine;
}

bool sharedrelay::current(const QString &settings) const
{
    return device && deviceSettings == settings;
}

void sharedrelay::replaceDevice(relaydevice *made, const QString &settings)
{
    // The relay has taken the new device's profiles; the earlier device is done.
    if (device)
        device->deleteLater();
    device = made;
    deviceSettings = settings;
}

virtualtreadmill *sharedrelay::share(treadmill *driver, bool noHeartService, bool showAttachment)
{
    const QString settings = QStringLiteral("treadmill %1").arg(noHeartService);
    if (!current(settings)) {
        emit driver->debug(QStringLiteral("creating virtual treadmill interface..."));
        if (!relayOfSession)
            relayOfSession = new pacerelay(nullptr, options);
        auto *made = new virtualtreadmill(driver, noHeartService, relayOfSession, options);
        connectLog(made, driver);
        replaceDevice(made, settings);
        return made;
    }
    return attach(static_cast<virtualtreadmill *>(device), driver, showAttachment,
                  [driver](virtualtreadmill *d) { d->setTreadmill(driver); });
}

virtualbike *sharedrelay::share(bike *driver, bool noWriteResistance, bool noHeartService, uint8_t bikeResistanceOffset,
                                uint8_t bikeResistanceGain, bool showAttachment)
{
    const QString settings = QStringLiteral("bike %1 %2 %3 %4")
                                 .arg(noWriteResistance)
                                 .arg(noHeartService)
                                 .arg(bikeResistanceOffset)
                                 .arg(bikeResistanceGain);
    if (!current(settings)) {
        emit driver->debug(QStringLiteral("creating virtual bike interface..."));
        if (!relayOfSession)
            relayOfSession = new pacerelay(nullptr, options);
        auto *made = new virtualbike(driver, noWriteResistance, noHeartService, bikeResistanceOffset,
                                     bikeResistanceGain, relayOfSession, options);
        connectLog(made, driver);
        replaceDevice(made, settings);
        return made;
    }
    return attach(static_cast<virtualbike *>(device), driver, showAttachment,
                  [driver](virtualbike *d) { d->setBike(driver); });
}

void sharedrelay::release(bluetoothdevice *driver)
{
    if (auto *t = qobject_cast<virtualtreadmill *>(device)) {
        if (t->attachedTreadmill() == driver)
            t->setTreadmill(nullptr);
    } else if (auto *b = qobject_cast<virtualbike *>(device)) {
        if (b->attachedBike() == driver)
            b->setBike(nullptr);
    }
}
