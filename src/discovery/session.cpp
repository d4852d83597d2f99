#include "session.h"

#include "bike.h"
#include "leperipheral.h"
#include "pacerelay.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"
#include "workoutrecorder.h"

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

session::session() = default;

session::~session()
{
    delete workouts;
    // Only ever on the simulated air, as the program's session is never deleted: Qt 5 crashes
    // destroying a peripheral whose advertising failed.
    if (!relayOfProcess)
        return;
    leperipheral *peripheral = relayOfProcess->peripheral();
    delete device;
    delete relayOfProcess;
    delete peripheral;
}

bool session::current(const QString &settings) const
{
    return device && deviceSettings == settings;
}

void session::replaceDevice(relaydevice *made, const QString &settings)
{
    // The relay has taken the new device's profiles; the earlier device is done.
    if (device)
        device->deleteLater();
    device = made;
    deviceSettings = settings;
}

virtualtreadmill *session::share(treadmill *driver, bool noHeartService, bool showAttachment)
{
    const QString settings = QStringLiteral("treadmill %1").arg(noHeartService);
    if (!current(settings)) {
        emit driver->debug(QStringLiteral("creating virtual treadmill interface..."));
        if (!relayOfProcess)
            relayOfProcess = new pacerelay;
        auto *made = new virtualtreadmill(driver, noHeartService, relayOfProcess);
        connectLog(made, driver);
        replaceDevice(made, settings);
        return made;
    }
    return attach(static_cast<virtualtreadmill *>(device), driver, showAttachment,
                  [driver](virtualtreadmill *d) { d->setTreadmill(driver); });
}

virtualbike *session::share(bike *driver, bool noWriteResistance, bool noHeartService, uint8_t bikeResistanceOffset,
                            uint8_t bikeResistanceGain, bool showAttachment)
{
    const QString settings = QStringLiteral("bike %1 %2 %3 %4")
                                 .arg(noWriteResistance)
                                 .arg(noHeartService)
                                 .arg(bikeResistanceOffset)
                                 .arg(bikeResistanceGain);
    if (!current(settings)) {
        emit driver->debug(QStringLiteral("creating virtual bike interface..."));
        if (!relayOfProcess)
            relayOfProcess = new pacerelay;
        auto *made = new virtualbike(driver, noWriteResistance, noHeartService, bikeResistanceOffset,
                                     bikeResistanceGain, relayOfProcess);
        connectLog(made, driver);
        replaceDevice(made, settings);
        return made;
    }
    return attach(static_cast<virtualbike *>(device), driver, showAttachment,
                  [driver](virtualbike *d) { d->setBike(driver); });
}

workoutrecorder *session::record(const QString &folder)
{
    if (!workouts)
        workouts = new workoutrecorder(folder);
    return workouts;
}

void session::release(bluetoothdevice *driver)
{
    if (auto *t = qobject_cast<virtualtreadmill *>(device)) {
        if (t->attachedTreadmill() == driver)
            t->setTreadmill(nullptr);
    } else if (auto *b = qobject_cast<virtualbike *>(device)) {
        if (b->attachedBike() == driver)
            b->setBike(nullptr);
    }
}
