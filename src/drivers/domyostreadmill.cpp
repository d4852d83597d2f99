#include "domyostreadmill.h"

#include "domyosframes.h"
#include "domyosreassembler.h"
#include "domyoswrite.h"
#include "lecentral.h"
#include "leremoteservice.h"
#include "radio.h"
#include "virtualtreadmill.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaEnum>

#include <cmath>

namespace {
// The process's one virtual treadmill: made by the first driver that runs after the scan stopped,
// handed to every later one, never deleted.
virtualtreadmill *sharedVirtual = nullptr;

// One treadmill at a time: these outlive the driver, so a belt that was running resumes at its
// speed after a reconnection, and the distance covered meanwhile is counted.
double lastSpeed = 0;
double lastInclination = 0;
QByteArray lastPacket;
// Stopped by us, from whichever side the stop came: until a start no target carries a speed,
// also through a reconnection. A belt seen moving off again after it stood was started on the
// console (its start key may have been lost with a status frame) and is no longer held.
bool beltStopped = false;
bool stoodSinceStop = false;

// The tick's clock and display counter, and the status frames' clock.
QDateTime tickLastTime;
uint8_t sec1 = 0;
bool tickFirst = false;
QDateTime statusLastTime;
bool statusFirst = false;

// Reached, or left on the console's own keys: a report further from the target than the one
// before it (-1: none yet) is not on its way there.
bool targetLeft(double target, double report, double previous)
{
    return report == target || (previous >= 0 && std::fabs(report - target) > std::fabs(previous - target));
}

template <typename E> QString keyOf(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(value));
}
} // namespace

domyostreadmill::domyostreadmill(uint32_t pollDeviceTime, bool noConsole, bool noHeartService, double forceInitSpeed,
                                 double forceInitInclination)
    : noConsole(noConsole), noHeartService(noHeartService)
{
    if (forceInitSpeed > 0)
        lastSpeed = forceInitSpeed;
    if (forceInitInclination > 0)
        lastInclination = forceInitInclination;
    pollTimer = new QTimer(this);
    initDone = false;
    connect(pollTimer, &QTimer::timeout, this, &domyostreadmill::update);
    pollTimer->start(static_cast<int>(pollDeviceTime));
}

domyostreadmill::~domyostreadmill()
{
    detachVirtualDevice();
}

double domyostreadmill::lastSpeedKmh()
{
    return lastSpeed;
}

double domyostreadmill::lastInclinationPercent()
{
    return lastInclination;
}

void domyostreadmill::setLastSpeed(double speed)
{
    lastSpeed = speed;
}

void domyostreadmill::setLastInclination(double inclination)
{
    lastInclination = inclination;
}

double domyostreadmill::odometer()
{
    return distanceCalculated;
}

bool domyostreadmill::connected()
{
    return m_control && m_control->state() == QLowEnergyController::DiscoveredState;
}

QObject *domyostreadmill::VirtualDevice()
{
    return virtualDevice;
}

void domyostreadmill::searchingStop()
{
    discoveryStopped = true;
}

void domyostreadmill::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    emit debug(QStringLiteral("Found new device: ") + device.name() + QStringLiteral(" (") +
               device.address().toString() + QStringLiteral(")"));
    if (!device.name().startsWith(QStringLiteral("Domyos")) || device.name().startsWith(QStringLiteral("PaceRelay")))
        return;
    if (m_control)
        return;
    deviceInfo = device;
    m_control = radio::current()->createCentral(deviceInfo, this);
    connect(m_control, &lecentral::serviceDiscovered, this, &domyostreadmill::serviceDiscovered);
    connect(m_control, &lecentral::discoveryFinished, this, &domyostreadmill::serviceScanDone);
    connect(m_control, QOverload<QLowEnergyController::Error>::of(&lecentral::error), this, &domyostreadmill::error);
    connect(m_control, &lecentral::connected, this, [this] {
        emit debug(QStringLiteral("Controller connected. Search services..."));
        m_control->discoverServices();
    });
    connect(m_control, &lecentral::disconnected, this, [this] {
        emit debug(QStringLiteral("LowEnergy controller disconnected"));
        discoveryStopped = false;
        detachVirtualDevice();
        emit disconnected();
    });
    m_control->connectToDevice();
}

void domyostreadmill::serviceDiscovered(const QBluetoothUuid &gatt)
{
    emit debug(QStringLiteral("serviceDiscovered ") + gatt.toString());
}

void domyostreadmill::serviceScanDone()
{
    emit debug(QStringLiteral("serviceScanDone"));
    // Owned by the driver, so it goes with it.
    gattCommunicationChannelService = m_control->createServiceObject(domyosframes::serviceUuid(), this);
    if (!gattCommunicationChannelService) {
        letGo(QStringLiteral("Domyos service not found on ") + deviceInfo.name());
        return;
    }
    connect(gattCommunicationChannelService, &leremoteservice::stateChanged, this, &domyostreadmill::stateChanged);
    gattCommunicationChannelService->discoverDetails();
}

void domyostreadmill::letGo(const QString &why)
{
    // Nothing to drive: the link is dropped so the manager scans again, after a pause so that a
    // machine that keeps offering the wrong service is not retried in a tight loop.
    emit debug(why + QStringLiteral(", dropping the link"));
    QTimer::singleShot(missingServiceDropMs, this, [this] {
        if (m_control && m_control->state() != QLowEnergyController::UnconnectedState)
            m_control->disconnectFromDevice();
    });
}

void domyostreadmill::stateChanged(QLowEnergyService::ServiceState state)
{
    emit debug(QStringLiteral("BTLE stateChanged ") + keyOf(state));
    if (state != QLowEnergyService::ServiceDiscovered)
        return;
    gattWriteCharacteristic = gattCommunicationChannelService->characteristic(domyosframes::writeUuid());
    gattNotifyCharacteristic = gattCommunicationChannelService->characteristic(domyosframes::notifyUuid());
    if (!gattWriteCharacteristic.isValid() || !gattNotifyCharacteristic.isValid()) {
        letGo(QStringLiteral("Domyos characteristics not found on ") + deviceInfo.name());
        return;
    }
    connect(gattCommunicationChannelService, &leremoteservice::characteristicChanged, this,
            &domyostreadmill::characteristicChanged);
    connect(gattCommunicationChannelService, &leremoteservice::characteristicWritten, this,
            &domyostreadmill::characteristicWritten);
    connect(gattCommunicationChannelService, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error),
            this, &domyostreadmill::errorService);
    connect(gattCommunicationChannelService, &leremoteservice::descriptorWritten, this,
            &domyostreadmill::descriptorWritten);
    gattCommunicationChannelService->writeDescriptor(domyosframes::notifyUuid(),
                                                     QBluetoothUuid(QBluetoothUuid::ClientCharacteristicConfiguration),
                                                     QByteArray::fromHex("0100"));
}

void domyostreadmill::descriptorWritten(const gattdescriptor &descriptor, const QByteArray &newValue)
{
    emit debug(QStringLiteral("descriptorWritten ") + descriptor.name() + QStringLiteral(" ") +
               domyosframes::hex(newValue));
    initRequest = true;
}

void domyostreadmill::characteristicWritten(const gattcharacteristic &, const QByteArray &newValue)
{
    emit debug(QStringLiteral("characteristicWritten ") + domyosframes::hex(newValue));
}

void domyostreadmill::error(QLowEnergyController::Error err)
{
    emit debug(QStringLiteral("domyostreadmill::error ") + keyOf(err) + m_control->errorString());
    // Only our own connections: a write waiting on this link must still see it go. The next tick
    // finds the controller unconnected and reports the loss.
    m_control->disconnect(this);
}

void domyostreadmill::errorService(QLowEnergyService::ServiceError err)
{
    emit debug(QStringLiteral("domyostreadmill::errorService ") + keyOf(err) + m_control->errorString());
}

bool domyostreadmill::writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet, bool awaitReply)
{
    return domyoswrite::send(this, m_control, gattCommunicationChannelService, bytes, info, quiet, awaitReply);
}

bool domyostreadmill::writeFrame(const QByteArray &frame, const QString &info)
{
    return domyoswrite::sendFrame(this, m_control, gattCommunicationChannelService, frame, info, false, true);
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
    if (beltStopped)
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

bool domyostreadmill::btinit(bool startTape)
{
    if (startTape)
        beltStopped = false;
    // A stopped belt is set up at 0 km/h: a target frame alone sets a console's belt going.
    const double speed = beltStopped ? 0.0 : lastSpeed;
    const QString info = QStringLiteral("init");
    for (const QByteArray &frame : {domyosframes::initData1(), domyosframes::initData2(), domyosframes::initDataStart(),
                                    domyosframes::initDataStart2(), domyosframes::initDataStart3(),
                                    domyosframes::initDataStart4(), domyosframes::initDataStart5()}) {
        if (!writeCharacteristic(frame, info, false, true))
            return false;
    }
    if (!forceSpeedOrIncline(speed, lastInclination))
        return false;
    if (!writeFrame(domyosframes::displaySetup(), info))
        return false;
    if (startTape) {
        if (!writeFrame(domyosframes::startTarget(), info) || !writeFrame(domyosframes::displayStart(), info) ||
            !forceSpeedOrIncline(speed, lastInclination))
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
    if (virtualDevice)
        return;
    if (!sharedVirtual) {
        emit debug(QStringLiteral("creating virtual treadmill interface..."));
        sharedVirtual = new virtualtreadmill(this, noHeartService);
        connect(sharedVirtual, &virtualtreadmill::debug, this, &domyostreadmill::debug);
    } else {
        // Connected first, so the attachment itself shows in the log.
        connect(sharedVirtual, &virtualtreadmill::debug, this, &domyostreadmill::debug);
        sharedVirtual->setTreadmill(this);
    }
    virtualDevice = sharedVirtual;
}

void domyostreadmill::detachVirtualDevice()
{
    // A driver whose machine is gone no longer feeds the training application; the next driver
    // attaches itself once its machine runs.
    if (sharedVirtual && sharedVirtual->attachedTreadmill() == this)
        sharedVirtual->setTreadmill(nullptr);
}

void domyostreadmill::update()
{
    if (!m_control)
        return;
    if (m_control->state() == QLowEnergyController::UnconnectedState) {
        detachVirtualDevice();
        emit disconnected();
        return;
    }

    if (initRequest) {
        initRequest = false;
        if (!btinit(lastSpeed > 0 && !beltStopped))
            return;
    } else if (deviceInfo.isValid() && m_control->state() == QLowEnergyController::DiscoveredState &&
               gattCommunicationChannelService && gattWriteCharacteristic.isValid() &&
               gattNotifyCharacteristic.isValid() && initDone) {
        if (discoveryStopped)
            attachVirtualDevice();

        emit debug(QStringLiteral("Domyos Treadmill RSSI ") + QString::number(deviceInfo.rssi()));

        const QDateTime now = QDateTime::currentDateTime();
        const double dt = tickLastTime.isValid() ? static_cast<double>(tickLastTime.msecsTo(now)) : 0.0;
        if (currentSpeed() > 0 && tickFirst)
            elapsedSeconds += dt / 1000.0;
        tickLastTime = now;

        if (awaitingTail && tailClock.isValid() && tailClock.elapsed() > tailTimeoutMs) {
            emit debug(QStringLiteral("tail of the status frame not received, polling again"));
            awaitingTail = false;
        }

        const uint8_t before = sec1++;
        if (displayDue(before) && !awaitingTail && !noConsole) {
            sec1 = 0;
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
            if (requestedSpeed != -1 && !(beltStopped && startRequested != -1 && requestedSpeed > 0)) {
                const double speed = requestedSpeed;
                requestedSpeed = -1;
                if (beltStopped && speed > 0) {
                    emit debug(QStringLiteral("belt stopped, speed not written ") + QString::number(speed));
                } else if (speed != speedToKeep()) {
                    emit debug(QStringLiteral("writing speed ") + QString::number(speed));
                    double incline = inclineToKeep();
                    if (requestedInclination != -1) {
                        incline = requestedInclination;
                        requestedInclination = -1;
                    }
                    if (!forceSpeedOrIncline(speed, incline))
                        return;
                }
            }
            if (requestedInclination != -1) {
                const double incline = requestedInclination;
                requestedInclination = -1;
                if (incline != inclineToKeep()) {
                    emit debug(QStringLiteral("writing incline ") + QString::number(incline));
                    double speed = speedToKeep();
                    if (requestedSpeed != -1 && !beltStopped) {
                        speed = requestedSpeed;
                        requestedSpeed = -1;
                    }
                    if (!forceSpeedOrIncline(speed, incline))
                        return;
                }
            }
            if (startRequested != -1) {
                startRequested = -1;
                emit debug(QStringLiteral("starting..."));
                if (beltStopped && requestedSpeed > 0) {
                    lastSpeed = requestedSpeed;
                    requestedSpeed = -1;
                }
                if (lastSpeed == 0)
                    lastSpeed = 0.5;
                if (!btinit(true))
                    return;
                emit tapeStarted();
            }
            if (stopRequested != -1) {
                stopRequested = -1;
                emit debug(QStringLiteral("stopping..."));
                // Set before the frame goes out: a tick nested in its wait already holds the belt.
                beltStopped = true;
                stoodSinceStop = false;
                sentSpeed = -1;
                sentIncline = -1;
                if (!writeCharacteristic(domyosframes::stopData(), QStringLiteral("stop tape"), false, false))
                    return;
            }
            if (fanUpRequested != -1) {
                fanUpRequested = -1;
                emit debug(QStringLiteral("increasing fan speed..."));
                if (!sendFanSpeed(static_cast<uint8_t>(fanLevel + 1)))
                    return;
            } else if (fanDownRequested != -1) {
                fanDownRequested = -1;
                emit debug(QStringLiteral("decreasing fan speed..."));
                if (!sendFanSpeed(static_cast<uint8_t>(fanLevel - 1)))
                    return;
            }
        }

        // Metres climbed at this grade and speed during the tick; a downhill grade subtracts.
        elevationMeters += dt / 1000.0 * (currentInclination() / 100.0) * (currentSpeed() / 3600.0 * 1000.0);
    }
    tickFirst = true;
}

void domyostreadmill::characteristicChanged(const gattcharacteristic &, const QByteArray &newValue)
{
    emit debug(QStringLiteral(" << ") + QString::number(newValue.length()) + QStringLiteral(" ") +
               domyosframes::hex(newValue));
    const domyosreassembler::result r = domyosreassembler::take(lastPacket, awaitingTail, newValue);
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
    domyosstatus s;
    domyosframes::decodeStatus(frame, s);
    switch (s.key) {
    case domyosframes::keyStart:
        emit debug(QStringLiteral("start button pressed!"));
        startRequested = 1;
        break;
    case domyosframes::keyStop:
        emit debug(QStringLiteral("stop button pressed!"));
        stopRequested = 1;
        break;
    case domyosframes::keyFanDown:
        emit debug(QStringLiteral("decrease speed fan pressed!"));
        fanDownRequested = 1;
        break;
    case domyosframes::keyFanUp:
        emit debug(QStringLiteral("increase speed fan pressed!"));
        fanUpRequested = 1;
        break;
    default:
        break;
    }

    const double speed = s.treadmillSpeed;
    const double incline = s.incline;
    const double kcal = s.calories;
    const double km = s.distance;
    heartBpm = s.heart;
    fanLevel = s.fan;

    const QDateTime now = QDateTime::currentDateTime();
    if (statusFirst)
        distanceCalculated += speed * static_cast<double>(statusLastTime.msecsTo(now)) / 3600000.0;

    emit debug(QStringLiteral("Current speed: ") + QString::number(speed));
    emit debug(QStringLiteral("Current incline: ") + QString::number(incline));
    emit debug(QStringLiteral("Current heart: ") + QString::number(heartBpm));
    emit debug(QStringLiteral("Current KCal: ") + QString::number(kcal));
    emit debug(QStringLiteral("Current Distance: ") + QString::number(km));
    emit debug(QStringLiteral("Current Distance Calculated: ") + QString::number(distanceCalculated));

    if (m_control && m_control->error() != QLowEnergyController::NoError)
        qDebug() << "QLowEnergyController ERROR!!" << m_control->errorString();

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
    if (beltStopped) {
        if (speed == 0) {
            stoodSinceStop = true;
        } else if (stoodSinceStop) {
            emit debug(QStringLiteral("belt started on the console"));
            beltStopped = false;
        }
    }

    if (speed > 0) {
        lastSpeed = speed;
        lastInclination = incline;
    }
    statusLastTime = now;
    statusFirst = true;
}
