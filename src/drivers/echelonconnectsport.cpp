#include "echelonconnectsport.h"

#include "blelink.h"
#include "echelonframes.h"
#include "families.h"
#include "session.h"
#include "sharedrelay.h"
#include "virtualbike.h"

#include <QDateTime>
#include <QDebug>

namespace {
blelink::description echelonLink()
{
    blelink::description d(echelonframes::serviceUuid(), echelonframes::writeUuid(),
                           {echelonframes::notify1Uuid(), echelonframes::notify2Uuid()},
                           QStringLiteral("echelonconnectsport::error"),
                           QStringLiteral("echelonconnectsport::errorService"));
    d.machines = familyRule(devicefamily::EchelonConnectSport);
    d.logNotifications = true;
    return d;
}
} // namespace

echelonconnectsport::echelonconnectsport(bool noWriteResistance, bool noHeartService)
    : noWriteResistance(noWriteResistance), noHeartService(noHeartService)
{
    refresh = startTicks(200, &echelonconnectsport::update);
    link = new blelink(this, echelonLink());
    // Attached as soon as the service is there, before the subscriptions.
    connect(link, &blelink::discovered, this, [this] {
        // The bike's own resistance scale: offset 4 and gain 1.
        virtualDevice =
            sharedrelay::of(carried()).share(this, this->noWriteResistance, this->noHeartService, 4, 1, false);
    });
    connect(link, &blelink::notified, this, &echelonconnectsport::characteristicChanged);
}

echelonstate &echelonconnectsport::carry()
{
    return carried().echelon;
}

void echelonconnectsport::setSession(session *s)
{
    bike::setSession(s);
    crankRevolutionsTotal = carry().crankPublished.revolutions;
    crankRevolutions = echelonframes::wrapRevolutions(carry().crankPublished.revolutions);
    crankEventTime = carry().crankPublished.eventTime;
}

bool echelonconnectsport::connected()
{
    return link->connected();
}

uint16_t echelonconnectsport::watts()
{
    return echelonframes::watts(currentCadence(), currentResistance());
}

gattwrite::outcome echelonconnectsport::writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet,
                                                            bool awaitReply)
{
    return link->send(bytes, awaitReply ? gattwrite::await::reply : gattwrite::await::confirmation, info, quiet);
}

gattwrite::outcome echelonconnectsport::sendPoll()
{
    const gattwrite::outcome result =
        writeCharacteristic(echelonframes::poll(carry().pollCounter), QStringLiteral("noOp"), true, false);
    carry().pollCounter = echelonframes::nextCounter(carry().pollCounter);
    return result;
}

bool echelonconnectsport::btinit()
{
    return link->sendAll(echelonframes::startup(), gattwrite::await::reply, QStringLiteral("init"), &initDone);
}

void echelonconnectsport::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    link->offer(device);
}

void echelonconnectsport::update()
{
    if (link->dropped())
        return;
    if (link->takeSubscription()) {
        btinit();
        return;
    }
    if (!deviceInfo.isValid() || !link->usable() || !initDone)
        return;

    // The clock goes on from the last driver's ticks, as it always has.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (currentSpeed() > 0 && carry().tickLastTime.isValid())
        elapsedSeconds += carry().tickLastTime.msecsTo(now) / 1000.0;
    carry().tickLastTime = now;

    if (sendPoll() == gattwrite::outcome::linkLost)
        return;

    int8_t requested = 0;
    if (takeRequestedResistance(requested)) {
        const int8_t level = echelonframes::limitResistance(requested);
        if (level != currentResistance())
            emit debug(QStringLiteral("writing resistance ") + QString::number(level));
    }
    if (takeRequest(startRequested, QStringLiteral("starting..."))) {
        if (!btinit())
            return;
        emit bikeStarted();
    }
    // The machine has no stop command.
    takeRequest(stopRequested, QStringLiteral("stopping..."));
}

void echelonconnectsport::characteristicChanged(const QByteArray &newValue)
{
    if (!carry().lastRefresh.isValid())
        carry().lastRefresh = QDateTime::currentDateTimeUtc();
    if (blelink::repeats(lastPacket, newValue))
        return;

    echelonframes::status s;
    if (!echelonframes::decodeStatus(newValue, s))
        return;

    // In UTC: only intervals are taken, and the local time reads the time zone's file each time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 t = qMax<qint64>(0, carry().lastRefresh.msecsTo(now));
    // Repeats are dropped above, so the interval is credited at the cadence that held during it:
    // a bike that stood still is not credited with the time at the cadence it just took up.
    const uint8_t heldCadence = cadenceRpm;
    const double heldSpeed = speedKmh;

    cadenceRpm = s.cadence;
    speedKmh = echelonframes::speedFromCadence(s.cadence);
    // The bike counts no energy: the power of the interval over its time, as for the distance.
    caloriesKcal += echelonframes::kcal(echelonframes::watts(heldCadence, currentResistance()), t);
    distanceKm += t * heldSpeed / 3600000.0;
    echelonframes::crank &crankLocal = carry().crankLocal;
    echelonframes::integrate(crankLocal, heldCadence, t);
    carry().lastRefresh = now;

    if (echelonframes::completedRevolution(crankLocal.revolutions, crankRevolutionsTotal)) {
        crankRevolutionsTotal = crankLocal.revolutions;
        crankRevolutions = echelonframes::wrapRevolutions(crankLocal.revolutions);
        crankEventTime = crankLocal.eventTime;
        carry().crankPublished = crankLocal;
    }

    emit debug(QStringLiteral("Current Local elapsed: ") + echelonframes::consoleTime(s.elapsedSeconds));
    logValues({{"Current Speed: ", speedKmh},
               {"Current Calculate Distance: ", distanceKm},
               {"Current Cadence: ", s.cadence},
               {"Current Distance: ", s.distanceHundredths / 100.0},
               {"Local Current CrankRevs: ", crankLocal.revolutions},
               {"Local Last CrankEventTime: ", crankLocal.eventTime},
               {"Current CrankRevs: ", crankRevolutions},
               {"Last CrankEventTime: ", crankEventTime},
               {"Current Watt: ", watts()}});

    if (link->failed())
        qDebug() << "QLowEnergyController ERROR!!" << link->errorString();
}
