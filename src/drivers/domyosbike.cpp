#include "domyosbike.h"

#include "domyosframes.h"
#include "domyoswrite.h"
#include "lecentral.h"
#include "leremoteservice.h"
#include "radio.h"
#include "virtualbike.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaEnum>

namespace {
// The process's one virtual bike: made by the first driver that runs after the scan stopped,
// handed to every later one, never deleted.
virtualbike *sharedVirtual = nullptr;

// Process-wide, as on the treadmill: a replaced driver compares with the last frame it saw.
QByteArray lastPacket;
QDateTime tickLastTime;
bool tickFirst = false;
uint8_t sec1 = 0;
QDateTime lastRefresh;
// The crank count and its time go on from driver to driver, as a cadence sensor's would: a
// receiver reads a count that starts again at 0 as a wrap, that is as a huge cadence.
double carriedCrankRevolutions = 0;
uint16_t carriedCrankEventTime = 0;

template <typename E> QString keyOf(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(value));
}
} // namespace

domyosbike::domyosbike(bool noWriteResistance, bool noHeartService, bool testResistance, uint8_t bikeResistanceOffset,
                       uint8_t bikeResistanceGain)
    : noWriteResistance(noWriteResistance), noHeartService(noHeartService), testResistance(testResistance),
      bikeResistanceOffset(bikeResistanceOffset), bikeResistanceGain(bikeResistanceGain)
{
    crankRevolutions = carriedCrankRevolutions;
    crankEventTime = carriedCrankEventTime;
    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &domyosbike::update);
    pollTimer->start(200);
}

domyosbike::~domyosbike()
{
    detachVirtualDevice();
}

bool domyosbike::connected()
{
    return m_control && m_control->state() == QLowEnergyController::DiscoveredState;
}

QObject *domyosbike::VirtualDevice()
{
    return virtualDevice;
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
    emit debug(QStringLiteral("Found new device: ") + device.name() + QStringLiteral(" (") +
               device.address().toString() + QStringLiteral(")"));
    if (!device.name().startsWith(QStringLiteral("Domyos-Bike")) ||
        device.name().startsWith(QStringLiteral("PaceRelay")))
        return;
    if (m_control)
        return;
    // Two console makers; both speak the same frames.
    if (device.address().toString().startsWith(QStringLiteral("57")))
        emit debug(QStringLiteral("domyos telink bike found"));
    else
        emit debug(QStringLiteral("domyos changyow bike found"));
    deviceInfo = device;
    m_control = radio::current()->createCentral(deviceInfo, this);
    connect(m_control, &lecentral::serviceDiscovered, this, &domyosbike::serviceDiscovered);
    connect(m_control, &lecentral::discoveryFinished, this, &domyosbike::serviceScanDone);
    connect(m_control, QOverload<QLowEnergyController::Error>::of(&lecentral::error), this, &domyosbike::error);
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

void domyosbike::serviceDiscovered(const QBluetoothUuid &gatt)
{
    emit debug(QStringLiteral("serviceDiscovered ") + gatt.toString());
}

void domyosbike::serviceScanDone()
{
    emit debug(QStringLiteral("serviceScanDone"));
    gattCommunicationChannelService = m_control->createServiceObject(domyosframes::serviceUuid(), this);
    if (!gattCommunicationChannelService) {
        letGo(QStringLiteral("Domyos service not found on ") + deviceInfo.name());
        return;
    }
    connect(gattCommunicationChannelService, &leremoteservice::stateChanged, this, &domyosbike::stateChanged);
    gattCommunicationChannelService->discoverDetails();
}

void domyosbike::letGo(const QString &why)
{
    // Dropped after a pause, so the manager's rescan of such a machine is spaced out.
    emit debug(why + QStringLiteral(", dropping the link"));
    QTimer::singleShot(missingServiceDropMs, this, [this] {
        if (m_control && m_control->state() != QLowEnergyController::UnconnectedState)
            m_control->disconnectFromDevice();
    });
}

void domyosbike::stateChanged(QLowEnergyService::ServiceState state)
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
            &domyosbike::characteristicChanged);
    connect(gattCommunicationChannelService, &leremoteservice::characteristicWritten, this,
            &domyosbike::characteristicWritten);
    connect(gattCommunicationChannelService, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error),
            this, &domyosbike::errorService);
    connect(gattCommunicationChannelService, &leremoteservice::descriptorWritten, this, &domyosbike::descriptorWritten);
    gattCommunicationChannelService->writeDescriptor(domyosframes::notifyUuid(),
                                                     QBluetoothUuid(QBluetoothUuid::ClientCharacteristicConfiguration),
                                                     QByteArray::fromHex("0100"));
}

void domyosbike::descriptorWritten(const gattdescriptor &descriptor, const QByteArray &newValue)
{
    emit debug(QStringLiteral("descriptorWritten ") + descriptor.name() + QStringLiteral(" ") +
               domyosframes::hex(newValue));
    initRequest = true;
}

void domyosbike::characteristicWritten(const gattcharacteristic &, const QByteArray &newValue)
{
    emit debug(QStringLiteral("characteristicWritten ") + domyosframes::hex(newValue));
}

void domyosbike::error(QLowEnergyController::Error err)
{
    emit debug(QStringLiteral("domyosbike::error ") + keyOf(err) + m_control->errorString());
    m_control->disconnect(this);
}

void domyosbike::errorService(QLowEnergyService::ServiceError err)
{
    emit debug(QStringLiteral("domyosbike::errorService ") + keyOf(err) + m_control->errorString());
}

bool domyosbike::writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet, bool awaitReply)
{
    return domyoswrite::send(this, m_control, gattCommunicationChannelService, bytes, info, quiet, awaitReply);
}

bool domyosbike::writeFrame(const QByteArray &frame, const QString &info, bool tailAwaitsReply)
{
    return domyoswrite::sendFrame(this, m_control, gattCommunicationChannelService, frame, info, false,
                                  tailAwaitsReply);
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
    for (const QByteArray &frame : {domyosframes::initData1(), domyosframes::initData2(), domyosframes::initDataStart(),
                                    domyosframes::initDataStart2(), domyosframes::initDataStart3(),
                                    domyosframes::initDataStart4(), domyosframes::initDataStart5()}) {
        if (!writeCharacteristic(frame, info, false, true))
            return false;
    }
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
    if (virtualDevice)
        return;
    if (!sharedVirtual) {
        emit debug(QStringLiteral("creating virtual bike interface..."));
        sharedVirtual =
            new virtualbike(this, noWriteResistance, noHeartService, bikeResistanceOffset, bikeResistanceGain);
        connect(sharedVirtual, &virtualbike::debug, this, &domyosbike::debug);
    } else {
        // Connected first, so the attachment itself shows in the log.
        connect(sharedVirtual, &virtualbike::debug, this, &domyosbike::debug);
        sharedVirtual->setBike(this);
    }
    virtualDevice = sharedVirtual;
}

void domyosbike::detachVirtualDevice()
{
    // A driver whose machine is gone no longer feeds the training application; the next driver
    // attaches itself once its machine runs.
    if (sharedVirtual && sharedVirtual->attachedBike() == this)
        sharedVirtual->setBike(nullptr);
}

void domyosbike::update()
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
        if (!btinit_changyow(false))
            return;
    } else if (deviceInfo.isValid() && m_control->state() == QLowEnergyController::DiscoveredState &&
               gattCommunicationChannelService && gattWriteCharacteristic.isValid() &&
               gattNotifyCharacteristic.isValid() && initDone) {
        const QDateTime now = QDateTime::currentDateTime();
        if (currentSpeed() > 0 && tickFirst && tickLastTime.isValid())
            elapsedSeconds += static_cast<double>(tickLastTime.msecsTo(now)) / 1000.0;
        tickLastTime = now;

        if (discoveryStopped)
            attachVirtualDevice();

        const uint8_t before = sec1++;
        if (before == 500 / pollTimer->interval()) {
            sec1 = 0;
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

        if (startRequested != -1) {
            startRequested = -1;
            emit debug(QStringLiteral("starting..."));
            if (!btinit_changyow(true))
                return;
            emit bikeStarted();
        }
        if (stopRequested != -1) {
            stopRequested = -1;
            emit debug(QStringLiteral("stopping..."));
            if (!writeCharacteristic(domyosframes::stopData(), QStringLiteral("stop tape"), false, false))
                return;
        }
    }
    tickFirst = true;
}

void domyosbike::characteristicChanged(const gattcharacteristic &, const QByteArray &newValue)
{
    emit debug(QStringLiteral(" << ") + domyosframes::hex(newValue));
    if (!lastRefresh.isValid())
        lastRefresh = QDateTime::currentDateTime();
    if (!lastPacket.isEmpty() && lastPacket == newValue)
        return;
    lastPacket = newValue;
    if (newValue.length() != domyosframes::statusLength)
        return;
    parseStatus(newValue);
}

void domyosbike::parseStatus(const QByteArray &frame)
{
    domyosstatus s;
    domyosframes::decodeStatus(frame, s);
    if (s.key == domyosframes::keyStop) {
        emit debug(QStringLiteral("stop button pressed!"));
        stopRequested = 1;
    } else if (s.key == domyosframes::keyStart) {
        emit debug(QStringLiteral("start button pressed!"));
        startRequested = 1;
    }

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

    const QDateTime now = QDateTime::currentDateTime();
    const double ms = static_cast<double>(lastRefresh.msecsTo(now));
    crankRevolutions += cadenceRpm / 60000.0 * ms;
    crankEventTime = static_cast<uint16_t>(crankEventTime + static_cast<uint16_t>(static_cast<int64_t>(ms * 1.024)));
    lastRefresh = now;
    carriedCrankRevolutions = crankRevolutions;
    carriedCrankEventTime = crankEventTime;

    emit debug(QStringLiteral("Current speed: ") + QString::number(speed));
    emit debug(QStringLiteral("Current cadence: ") + QString::number(cadenceRpm));
    emit debug(QStringLiteral("Current resistance: ") + QString::number(resistanceLevel));
    emit debug(QStringLiteral("Current heart: ") + QString::number(heartBpm));
    emit debug(QStringLiteral("Current KCal: ") + QString::number(kcal));
    emit debug(QStringLiteral("Current Distance: ") + QString::number(km));
    emit debug(QStringLiteral("Current CrankRevs: ") + QString::number(crankRevolutions));
    emit debug(QStringLiteral("Last CrankEventTime: ") + QString::number(crankEventTime));
    emit debug(QStringLiteral("Current Watt: ") + QString::number(watts()));

    if (m_control && m_control->error() != QLowEnergyController::NoError)
        qDebug() << "QLowEnergyController ERROR!!" << m_control->errorString();

    speedKmh = speed;
    caloriesKcal = kcal;
    distanceKm = km;
}
