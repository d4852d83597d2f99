#include "domyosbike.h"

#include "blelink.h"
#include "domyosframes.h"
#include "domyoswrite.h"
#include "session.h"
#include "sharedrelay.h"
#include "virtualbike.h"

#include <QDateTime>
#include <QDebug>

domyosbike::domyosbike(bool noWriteResistance, bool noHeartService, bool testResistance, uint8_t bikeResistanceOffset,
                       uint8_t bikeResistanceGain)
    : noWriteResistance(noWriteResistance), noHeartService(noHeartService), testResistance(testResistance),
      bikeResistanceOffset(bikeResistanceOffset), bikeResistanceGain(bikeResistanceGain)
{
    pollTimer = startTicks(200, &domyosbike::update);
    blelink::description d = domyoswrite::link(QStringLiteral("domyosbike"), devicefamily::DomyosBike);
    d.logNotifications = true;
    link = new blelink(this, d);
    connect(link, &blelink::notified, this, &domyosbike::characteristicChanged);
}

domyosbikestate &domyosbike::carry()
{
    return carried().domyosBike;
}

void domyosbike::setSession(session *s)
{
    bike::setSession(s);
    crankRevolutions = carry().crankRevolutions;
    crankEventTime = carry().crankEventTime;
}

bool domyosbike::connected()
{
    return link->connected();
}

void domyosbike::searchingStop()
{
    discoveryStopped = true;
}

uint16_t domyosbike::watts()
{
    if (currentSpeed() <= 0)
        return 0;
    const int c = currentCadence();
    const int r = currentResistance();
    // Measured on the machines: watts for each cadence band, linear in the resistance level.
    struct row
    {
        int cadence, perLevel, base;
    };
    static const row table[] = {{40, 2, 23},    {45, 2, 33},    {50, 2, 38},    {55, 3, 47},    {60, 4, 56},
                                {65, 6, 64},    {70, 7, 78},    {75, 10, 90},   {80, 11, 104},  {85, 15, 115},
                                {90, 17, 133},  {95, 19, 156},  {100, 23, 172}, {105, 27, 183}, {110, 30, 215},
                                {115, 35, 235}, {120, 39, 261}, {125, 43, 287}};
    for (const row &x : table)
        if (c <= x.cadence)
            return static_cast<uint16_t>(x.perLevel * r + x.base);
    return static_cast<uint16_t>(48 * r + 312);
}

void domyosbike::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    if (!link->wants(device))
        return;
    // Two console makers; both speak the same frames.
    if (device.address().toString().startsWith(QStringLiteral("57")))
        emit debug(QStringLiteral("domyos telink bike found"));
    else
        emit debug(QStringLiteral("domyos changyow bike found"));
    link->open(device);
}

bool domyosbike::writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet, bool awaitReply)
{
    return domyoswrite::send(link, bytes, info, quiet, awaitReply);
}

bool domyosbike::writeFrame(const QByteArray &frame, const QString &info, bool tailAwaitsReply)
{
    return domyoswrite::sendFrame(link, frame, info, false, tailAwaitsReply);
}

bool domyosbike::forceResistance(int8_t level)
{
    // Out of range, a level would reach the console as a byte it reads as something else.
    level = domyosframes::bikeResistance(level);
    return writeFrame(domyosframes::resistanceFrame(level), QStringLiteral("forceResistance ") + QString::number(level),
                      false);
}

bool domyosbike::updateDisplay(uint16_t elapsed)
{
    if (!writeFrame(
            domyosframes::bikeDisplayFrame(elapsed, currentSpeed(), currentHeart(), currentCadence(), calories()),
            QStringLiteral("updateDisplay elapsed=") + QString::number(elapsed), true))
        return false;
    return writeFrame(domyosframes::bikeDisplayFrame2(odometer()), QStringLiteral("updateDisplay2"), true);
}

bool domyosbike::btinit_changyow(bool startTape)
{
    const QString info = QStringLiteral("init");
    if (!domyoswrite::sendStartup(link))
        return false;
    if (!writeFrame(domyosframes::bikeStartupTarget(), info, true))
        return false;
    if (!writeFrame(domyosframes::displaySetup(), info, true))
        return false;
    const QList<QByteArray> start = domyosframes::split(domyosframes::startTarget());
    // The first half of the 0.5 km/h target goes out in every case; the console expects it.
    if (!writeCharacteristic(start.at(0), info, false, false))
        return false;
    if (startTape) {
        if (!writeCharacteristic(start.at(1), info, false, true) ||
            !writeFrame(domyosframes::displayStart(), info, true))
            return false;
    }
    initDone = true;
    return true;
}

void domyosbike::attachVirtualDevice()
{
    if (!virtualDevice)
        virtualDevice = sharedrelay::of(carried()).share(this, noWriteResistance, noHeartService, bikeResistanceOffset,
                                                         bikeResistanceGain, true);
}

void domyosbike::update()
{
    if (!link->opened() || link->dropped())
        return;

    if (link->takeSubscription()) {
        if (!btinit_changyow(false))
            return;
    } else if (deviceInfo.isValid() && link->usable() && initDone) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (currentSpeed() > 0 && carry().tickFirst && carry().tickLastTime.isValid())
            elapsedSeconds += static_cast<double>(carry().tickLastTime.msecsTo(now)) / 1000.0;
        carry().tickLastTime = now;

        if (discoveryStopped)
            attachVirtualDevice();

        const uint8_t before = carry().displayTicks++;
        if (before == 500 / pollTimer->interval()) {
            carry().displayTicks = 0;
            if (!updateDisplay(static_cast<uint16_t>(elapsedSeconds)))
                return;
        }

        if (!writeCharacteristic(domyosframes::noOpData(), QStringLiteral("noOp"), true, false))
            return;

        // Test mode: the level climbs by itself, one step on every tick of every fifth second.
        if (testResistance && static_cast<int>(elapsedSeconds) % 5 == 0) {
            int8_t next = static_cast<int8_t>(currentResistance() + 1);
            if (static_cast<uint8_t>(next) > domyosframes::bikeMaxResistance)
                next = domyosframes::bikeMinResistance;
            if (!forceResistance(next))
                return;
        }

        // Taken before it is sent, so a newer request arriving during the write is kept.
        int8_t requested = 0;
        if (takeRequestedResistance(requested)) {
            const int8_t level = domyosframes::bikeResistance(requested);
            if (level != currentResistance()) {
                emit debug(QStringLiteral("writing resistance ") + QString::number(level));
                if (!forceResistance(level))
                    return;
            }
        }

        if (takeRequest(startRequested, QStringLiteral("starting..."))) {
            if (!btinit_changyow(true))
                return;
            emit bikeStarted();
        }
        if (takeRequest(stopRequested, QStringLiteral("stopping...")) &&
            !writeCharacteristic(domyosframes::stopData(), QStringLiteral("stop tape"), false, false))
            return;
    }
    carry().tickFirst = true;
}

void domyosbike::characteristicChanged(const QByteArray &newValue)
{
    if (!carry().lastRefresh.isValid())
        carry().lastRefresh = QDateTime::currentDateTimeUtc();
    if (blelink::repeats(carry().lastPacket, newValue))
        return;
    if (newValue.length() != domyosframes::statusLength)
        return;
    parseStatus(newValue);
}

void domyosbike::parseStatus(const QByteArray &frame)
{
    const domyosstatus s = domyoswrite::takeStatus(this, frame, false);

    const double speed = s.speed;
    const double kcal = s.calories;
    const double km = s.distance;
    cadenceRpm = s.cadence;
    resistanceLevel = s.resistance;
    if (resistanceLevel < 1) {
        emit debug(QStringLiteral("invalid resistance value ") + QString::number(resistanceLevel) +
                   QStringLiteral(" putting to default"));
        resistanceLevel = 1;
    }
    heartBpm = s.heart;

    // In UTC: only intervals are taken, and the local time reads the time zone's file each time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const double ms = static_cast<double>(carry().lastRefresh.msecsTo(now));
    crankRevolutions += cadenceRpm / 60000.0 * ms;
    crankEventTime = static_cast<uint16_t>(crankEventTime + static_cast<uint16_t>(static_cast<int64_t>(ms * 1.024)));
    carry().lastRefresh = now;
    carry().crankRevolutions = crankRevolutions;
    carry().crankEventTime = crankEventTime;

    logValues({{"Current speed: ", speed},
               {"Current cadence: ", cadenceRpm},
               {"Current resistance: ", resistanceLevel},
               {"Current heart: ", heartBpm},
               {"Current KCal: ", kcal},
               {"Current Distance: ", km},
               {"Current CrankRevs: ", crankRevolutions},
               {"Last CrankEventTime: ", crankEventTime},
               {"Current Watt: ", watts()}});

    if (link->failed())
        qDebug() << "QLowEnergyController ERROR!!" << link->errorString();

    speedKmh = speed;
    caloriesKcal = kcal;
    distanceKm = km;
}
