#include "domyostreadmill.h"

#include "blelink.h"
#include "domyosframes.h"
#include "domyosreassembler.h"
#include "domyoswrite.h"
#include "session.h"
#include "sharedrelay.h"
#include "virtualtreadmill.h"

#include <QDateTime>
#include <QDebug>

#include <cmath>

namespace {
// Reached, or left on the console's own keys: a report further from the target than the one
// before it (-1: none yet) is not on its way there.
bool targetLeft(double target, double report, double previous)
{
    return report == target || (previous >= 0 && std::fabs(report - target) > std::fabs(previous - target));
}
} // namespace

domyostreadmill::domyostreadmill(uint32_t pollDeviceTime, bool noConsole, bool noHeartService, double forceInitSpeed,
                                 double forceInitInclination)
    : noConsole(noConsole), noHeartService(noHeartService), forceInitSpeed(forceInitSpeed),
      forceInitInclination(forceInitInclination)
{
    applyForcedStart();
    pollTimer = startTicks(static_cast<int>(pollDeviceTime), &domyostreadmill::update);
    link = new blelink(this, domyoswrite::link(QStringLiteral("domyostreadmill"), devicefamily::DomyosTreadmill));
    connect(link, &blelink::notified, this, &domyostreadmill::characteristicChanged);
}

domyostreadmillstate &domyostreadmill::carry()
{
    return carried().domyosTreadmill;
}

void domyostreadmill::setSession(session *s)
{
    treadmill::setSession(s);
    applyForcedStart();
}

void domyostreadmill::applyForcedStart()
{
    if (forceInitSpeed > 0)
        carry().lastSpeed = forceInitSpeed;
    if (forceInitInclination > 0)
        carry().lastInclination = forceInitInclination;
}

double domyostreadmill::lastSpeedKmh()
{
    return carry().lastSpeed;
}

double domyostreadmill::lastInclinationPercent()
{
    return carry().lastInclination;
}

void domyostreadmill::setLastSpeed(double speed)
{
    carry().lastSpeed = speed;
}

void domyostreadmill::setLastInclination(double inclination)
{
    carry().lastInclination = inclination;
}

double domyostreadmill::odometer()
{
    return distanceCalculated;
}

bool domyostreadmill::connected()
{
    return link->connected();
}

void domyostreadmill::searchingStop()
{
    discoveryStopped = true;
}

void domyostreadmill::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    link->offer(device);
}

bool domyostreadmill::writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet, bool awaitReply)
{
    return domyoswrite::send(link, bytes, info, quiet, awaitReply);
}

bool domyostreadmill::writeFrame(const QByteArray &frame, const QString &info)
{
    return domyoswrite::sendFrame(link, frame, info, false, true);
}

bool domyostreadmill::forceSpeedOrIncline(double speed, double incline)
{
    sentSpeed = speed;
    sentIncline = incline;
    sentClock.start();
    const bool written = writeFrame(domyosframes::speedInclineFrame(speed, incline),
                                    QStringLiteral("forceSpeedOrIncline speed=") + QString::number(speed) +
                                        QStringLiteral(" incline=") + QString::number(incline));
    // Reports that crossed the frame on the air may still show the way to an older target.
    speedReportSinceSent = -1;
    inclineReportSinceSent = -1;
    return written;
}

// A target frame always carries both values. The one not asked for keeps what the machine is
// heading for: its current value, unless it is still ramping towards the last target we sent
// (belts and incline motors take seconds), which would otherwise be cut short where it stands.
double domyostreadmill::speedToKeep()
{
    // A belt still slowing down after a stop reports a speed that must not be sent back.
    if (carry().beltStopped)
        return 0;
    if (sentSpeed >= 0 && sentClock.isValid() && sentClock.elapsed() < rampWindowMs)
        return sentSpeed;
    return currentSpeed();
}

double domyostreadmill::inclineToKeep()
{
    if (sentIncline >= 0 && sentClock.isValid() && sentClock.elapsed() < rampWindowMs)
        return sentIncline;
    return inclinationPercent;
}

bool domyostreadmill::updateDisplay(uint16_t elapsed)
{
    return writeFrame(domyosframes::treadmillDisplayFrame(elapsed, odometer(), currentHeart(), calories()),
                      QStringLiteral("updateDisplay elapsed=") + QString::number(elapsed));
}

bool domyostreadmill::sendFanSpeed(uint8_t level)
{
    const QByteArray frame = domyosframes::fanFrame(level);
    if (frame.isEmpty())
        return true;
    return writeCharacteristic(frame, QStringLiteral("changeFanSpeed speed=") + QString::number(level), false, true);
}

void domyostreadmill::changeFanSpeed(uint8_t speed)
{
    sendFanSpeed(speed);
}

void domyostreadmill::holdResumeToLimits()
{
    // The bridge sets the belt going here, so the user's limits hold, whatever the console last
    // set or the state file held.
    QString held;
    carry().lastSpeed = carried().options.limits.speed(carry().lastSpeed, held);
    if (!held.isEmpty())
        emit debug(QStringLiteral("resume ") + held);
    held.clear();
    carry().lastInclination = carried().options.limits.incline(carry().lastInclination, held);
    if (!held.isEmpty())
        emit debug(QStringLiteral("resume ") + held);
}

bool domyostreadmill::btinit(bool startTape)
{
    if (startTape)
        carry().beltStopped = false;
    // A belt that is not being started is set up at 0 km/h: a target frame alone sets a console's
    // belt going.
    const double speed = startTape ? carry().lastSpeed : 0.0;
    const QString info = QStringLiteral("init");
    if (!domyoswrite::sendStartup(link))
        return false;
    if (!forceSpeedOrIncline(speed, carry().lastInclination))
        return false;
    if (!writeFrame(domyosframes::displaySetup(), info))
        return false;
    if (startTape) {
        if (!writeFrame(domyosframes::startTarget(), info) || !writeFrame(domyosframes::displayStart(), info) ||
            !forceSpeedOrIncline(speed, carry().lastInclination))
            return false;
    }
    initDone = true;
    return true;
}

bool domyostreadmill::displayDue(uint8_t ticksBefore)
{
    const int interval = pollTimer->interval();
    // The 8-bit tick counter paces the display for ordinary periods; a period too short for it
    // (0 ms among them) is paced by the clock instead.
    if (interval > 0 && 500 / interval <= 255)
        return ticksBefore >= 500 / interval;
    return !displayClock.isValid() || displayClock.elapsed() >= 500;
}

void domyostreadmill::attachVirtualDevice()
{
    if (!virtualDevice)
        virtualDevice = sharedrelay::of(carried()).share(this, noHeartService, true);
}

void domyostreadmill::update()
{
    if (!link->opened() || link->dropped())
        return;

    if (link->takeSubscription()) {
        const bool resume = carry().beltRunning && carry().lastSpeed > 0 && !carry().beltStopped;
        if (resume)
            holdResumeToLimits();
        if (!btinit(resume))
            return;
    } else if (deviceInfo.isValid() && link->usable() && initDone) {
        if (discoveryStopped)
            attachVirtualDevice();

        emit debug(QStringLiteral("Domyos Treadmill RSSI ") + QString::number(deviceInfo.rssi()));

        const QDateTime now = QDateTime::currentDateTimeUtc();
        const double dt = carry().tickLastTime.isValid() ? static_cast<double>(carry().tickLastTime.msecsTo(now)) : 0.0;
        if (currentSpeed() > 0 && carry().tickFirst)
            elapsedSeconds += dt / 1000.0;
        carry().tickLastTime = now;

        if (awaitingTail && tailClock.isValid() && tailClock.elapsed() > tailTimeoutMs) {
            emit debug(QStringLiteral("tail of the status frame not received, polling again"));
            awaitingTail = false;
        }

        const uint8_t before = carry().displayTicks++;
        if (displayDue(before) && !awaitingTail && !noConsole) {
            carry().displayTicks = 0;
            displayClock.start();
            if (!updateDisplay(static_cast<uint16_t>(elapsedSeconds)))
                return;
        }

        if (!awaitingTail && !writeCharacteristic(domyosframes::noOpData(), QStringLiteral("noOp"), true, false))
            return;

        if (!awaitingTail) {
            // Each request is taken before it is sent: one that arrives while the frame waits
            // for its answer is kept for the next tick instead of being wiped.
            // A speed for a stopped belt that comes with a start waits for it: the start sets the
            // belt going at that speed.
            if (requestedSpeed && !(carry().beltStopped && startRequested && *requestedSpeed > 0)) {
                const double speed = *take(requestedSpeed);
                if (carry().beltStopped && speed > 0) {
                    emit debug(QStringLiteral("belt stopped, speed not written ") + QString::number(speed));
                } else if (speed != speedToKeep()) {
                    emit debug(QStringLiteral("writing speed ") + QString::number(speed));
                    const double incline = take(requestedInclination).value_or(inclineToKeep());
                    if (!forceSpeedOrIncline(speed, incline))
                        return;
                }
            }
            if (requestedInclination) {
                const double incline = *take(requestedInclination);
                if (incline != inclineToKeep()) {
                    emit debug(QStringLiteral("writing incline ") + QString::number(incline));
                    double speed = speedToKeep();
                    if (requestedSpeed && !carry().beltStopped)
                        speed = *take(requestedSpeed);
                    if (!forceSpeedOrIncline(speed, incline))
                        return;
                }
            }
            if (takeRequest(startRequested, QStringLiteral("starting..."))) {
                if (carry().beltStopped && requestedSpeed && *requestedSpeed > 0)
                    carry().lastSpeed = *take(requestedSpeed);
                if (carry().lastSpeed == 0)
                    carry().lastSpeed = 0.5;
                holdResumeToLimits();
                if (!btinit(true))
                    return;
                emit tapeStarted();
            }
            if (takeRequest(stopRequested, QStringLiteral("stopping..."))) {
                // Set before the frame goes out: a tick nested in its wait already holds the belt.
                carry().beltStopped = true;
                carry().stoodSinceStop = false;
                sentSpeed = -1;
                sentIncline = -1;
                if (!writeCharacteristic(domyosframes::stopData(), QStringLiteral("stop tape"), false, false))
                    return;
            }
            if (takeRequest(fanUpRequested, QStringLiteral("increasing fan speed..."))) {
                if (!sendFanSpeed(static_cast<uint8_t>(fanLevel + 1)))
                    return;
            } else if (takeRequest(fanDownRequested, QStringLiteral("decreasing fan speed..."))) {
                if (!sendFanSpeed(static_cast<uint8_t>(fanLevel - 1)))
                    return;
            }
        }

        // Metres climbed at this grade and speed during the tick; a downhill grade subtracts.
        elevationMeters += dt / 1000.0 * (currentInclination() / 100.0) * (currentSpeed() / 3600.0 * 1000.0);
    }
    carry().tickFirst = true;
}

void domyostreadmill::characteristicChanged(const QByteArray &newValue)
{
    emit debug(QStringLiteral(" << ") + QString::number(newValue.length()) + QStringLiteral(" ") +
               domyosframes::hex(newValue));
    const domyosreassembler::result r = domyosreassembler::take(carry().lastPacket, awaitingTail, newValue);
    if (r.what == domyosreassembler::kind::duplicate)
        return;
    if (r.joined)
        emit debug(QStringLiteral("...final bytes received"));
    if (r.what == domyosreassembler::kind::status) {
        parseStatus(r.frame);
        return;
    }
    if (r.what == domyosreassembler::kind::fragment) {
        tailClock.start();
        emit debug(QStringLiteral("waiting for other bytes..."));
    }
    emit debug(QStringLiteral("packet ignored"));
}

void domyostreadmill::parseStatus(const QByteArray &frame)
{
    const domyosstatus s = domyoswrite::takeStatus(this, frame, true);

    const double speed = s.treadmillSpeed;
    const double incline = s.incline;
    const double kcal = s.calories;
    const double km = s.distance;
    heartBpm = s.heart;
    fanLevel = s.fan;

    // In UTC: only intervals are taken, and the local time reads the time zone's file each time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (carry().statusFirst)
        distanceCalculated += speed * static_cast<double>(carry().statusLastTime.msecsTo(now)) / 3600000.0;

    logValues({{"Current speed: ", speed},
               {"Current incline: ", incline},
               {"Current heart: ", heartBpm},
               {"Current KCal: ", kcal},
               {"Current Distance: ", km},
               {"Current Distance Calculated: ", distanceCalculated}});

    if (link->failed())
        qDebug() << "QLowEnergyController ERROR!!" << link->errorString();

    if (speed != speedKmh) {
        speedKmh = speed;
        emit speedChanged(speed);
    }
    if (incline != inclinationPercent) {
        inclinationPercent = incline;
        emit inclinationChanged(incline);
    }
    caloriesKcal = kcal;
    distanceKm = km;
    // From now on the machine's own value counts.
    if (sentSpeed >= 0 && targetLeft(sentSpeed, speed, speedReportSinceSent))
        sentSpeed = -1;
    if (sentIncline >= 0 && targetLeft(sentIncline, incline, inclineReportSinceSent))
        sentIncline = -1;
    speedReportSinceSent = speed;
    inclineReportSinceSent = incline;
    if (carry().beltStopped) {
        if (speed == 0) {
            carry().stoodSinceStop = true;
        } else if (carry().stoodSinceStop) {
            emit debug(QStringLiteral("belt started on the console"));
            carry().beltStopped = false;
        }
    }

    carry().beltRunning = speed > 0;
    if (speed > 0) {
        carry().lastSpeed = speed;
        carry().lastInclination = incline;
    }
    carry().statusLastTime = now;
    carry().statusFirst = true;
}
