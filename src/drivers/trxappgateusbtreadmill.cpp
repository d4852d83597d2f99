#include "trxappgateusbtreadmill.h"

#include "blelink.h"
#include "families.h"
#include "session.h"
#include "sharedrelay.h"
#include "trxappgateframes.h"
#include "virtualtreadmill.h"

#include <QDebug>

namespace {
blelink::description trxAppGateLink()
{
    blelink::description d(trxappgateframes::serviceUuid(), trxappgateframes::writeUuid(),
                           {trxappgateframes::notifyUuid()}, QStringLiteral("trxappgateusbtreadmill::error"),
                           QStringLiteral("trxappgateusbtreadmill::errorService"));
    d.machines = familyRule(devicefamily::TrxAppGateUsbTreadmill);
    d.logNotifications = true;
    d.listCharacteristics = true;
    d.reportMissingNotify = true;
    return d;
}
} // namespace

trxappgateusbtreadmill::trxappgateusbtreadmill()
{
    pollTimer = startTicks(200, &trxappgateusbtreadmill::update);
    link = new blelink(this, trxAppGateLink());
    // A training application stays connected to the one virtual treadmill while the machine is
    // lost and found again; each new driver is attached to it as soon as its service is there.
    connect(link, &blelink::discovered, this, [this] {
        // This machine has no heart-rate service option of its own: it is always published.
        virtualDevice = sharedrelay::of(carried()).share(this, false, false);
    });
    connect(link, &blelink::notified, this, &trxappgateusbtreadmill::characteristicChanged);
}

double trxappgateusbtreadmill::odometer()
{
    return distanceCalculated;
}

bool trxappgateusbtreadmill::connected()
{
    return link->connected();
}

void trxappgateusbtreadmill::changeFanSpeed(uint8_t)
{
    // The module has no fan command.
}

gattwrite::outcome trxappgateusbtreadmill::writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet)
{
    return link->send(bytes, gattwrite::await::confirmation, info, quiet);
}

bool trxappgateusbtreadmill::btinit(bool)
{
    return link->sendAll(trxappgateframes::startup(), gattwrite::await::confirmation, QStringLiteral("init"),
                         &initDone);
}

void trxappgateusbtreadmill::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    link->offer(device);
}

void trxappgateusbtreadmill::update()
{
    if (link->dropped())
        return;
    // Taken when the tick begins: the time a write waits belongs to the next tick's interval, and
    // a tick nested in that wait never sees an older time than the one before it.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 dt = tickLastTime.isValid() ? tickLastTime.msecsTo(now) : 0;
    tickLastTime = now;

    if (link->takeSubscription()) {
        btinit(false);
        return;
    }
    if (!deviceInfo.isValid() || !link->usable() || !initDone)
        return;

    if (currentSpeed() > 0 && dt > 0)
        elapsedSeconds += dt / 1000.0;

    if (writeCharacteristic(trxappgateframes::poll(), QStringLiteral("noOp"), true) == gattwrite::outcome::linkLost)
        return;

    if (const std::optional<double> speed = take(requestedSpeed)) {
        if (*speed != currentSpeed()) {
            emit debug(QStringLiteral("writing speed ") + QString::number(*speed));
            requestedInclination.reset();
        }
    }
    if (const std::optional<double> incline = take(requestedInclination)) {
        if (*incline != currentInclination()) {
            emit debug(QStringLiteral("writing incline ") + QString::number(*incline));
            requestedSpeed.reset();
        }
    }
    if (takeRequest(startRequested, QStringLiteral("starting..."))) {
        if (!btinit(false))
            return;
        emit tapeStarted();
    }
    // The machine has no stop command.
    takeRequest(stopRequested, QStringLiteral("stopping..."));
    if (takeRequest(fanUpRequested, QStringLiteral("increasing fan speed...")))
        changeFanSpeed(static_cast<uint8_t>(fanLevel + 1));
    else if (takeRequest(fanDownRequested, QStringLiteral("decreasing fan speed...")))
        changeFanSpeed(static_cast<uint8_t>(fanLevel - 1));

    elevationMeters += 0.2 * (currentInclination() / 100.0) * (currentSpeed() / 3600.0 * 1000.0);
}

void trxappgateusbtreadmill::characteristicChanged(const QByteArray &newValue)
{
    if (blelink::repeats(lastPacket, newValue))
        return;

    trxappgateframes::status s;
    if (!trxappgateframes::decodeStatus(newValue, s))
        return;
    heartBpm = 0;
    fanLevel = 0;

    // In UTC: only intervals are taken, and the local time reads the time zone's file each time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The speed that held since the last frame: repeats are dropped above, so a belt that stood
    // still for a while must not be credited with that while at the speed it has just taken up.
    if (statusLastTime.isValid())
        distanceCalculated += speedKmh * statusLastTime.msecsTo(now) / 3600000.0;

    logValues({{"Current speed: ", s.speedKmh},
               {"Current incline: ", s.inclinationPercent},
               {"Current heart: ", heartBpm},
               {"Current KCal: ", s.caloriesKcal},
               {"Current Distance: ", s.distanceKm},
               {"Current Elapsed from the treadmill (not used): ", s.elapsedSeconds},
               {"Current Distance Calculated: ", distanceCalculated}});

    if (link->failed())
        qDebug() << "QLowEnergyController ERROR!!" << link->errorString();

    speedKmh = s.speedKmh;
    inclinationPercent = s.inclinationPercent;
    caloriesKcal = s.caloriesKcal;
    distanceKm = s.distanceKm;
    statusLastTime = now;
}
