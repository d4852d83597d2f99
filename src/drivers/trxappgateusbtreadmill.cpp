#include "trxappgateusbtreadmill.h"

#include "lecentral.h"
#include "leremoteservice.h"
#include "radio.h"
#include "trxappgateframes.h"
#include "virtualtreadmill.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaEnum>

namespace {
// One virtual treadmill per process: a training application stays connected to it while the
// machine is lost and found again, and each new driver is attached to it in turn.
virtualtreadmill *sharedVirtualTreadmill = nullptr;

template <typename E> QString keyOf(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(int(value)));
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}
} // namespace

trxappgateusbtreadmill::trxappgateusbtreadmill()
{
    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &trxappgateusbtreadmill::update);
    pollTimer->start(200);
}

trxappgateusbtreadmill::~trxappgateusbtreadmill()
{
    detachVirtualDevice();
}

double trxappgateusbtreadmill::odometer()
{
    return distanceCalculated;
}

bool trxappgateusbtreadmill::connected()
{
    return m_control && m_control->state() == QLowEnergyController::DiscoveredState;
}

QObject *trxappgateusbtreadmill::VirtualDevice()
{
    return virtualDevice;
}

void trxappgateusbtreadmill::changeFanSpeed(uint8_t)
{
    // The module has no fan command.
}

gattwrite::outcome trxappgateusbtreadmill::writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet)
{
    if (!quiet)
        emit debug(QStringLiteral(" >> ") + hex(bytes) + QStringLiteral(" // ") + info);
    const gattwrite::outcome result =
        gattwrite::run(this, m_control, gattCommunicationChannelService, trxappgateframes::writeUuid(), bytes,
                       gattwrite::await::confirmation);
    if (result == gattwrite::outcome::timedOut)
        emit debug(QStringLiteral(" exit for timeout"));
    return result;
}

bool trxappgateusbtreadmill::btinit(bool)
{
    for (const QByteArray &frame : trxappgateframes::startup()) {
        if (writeCharacteristic(frame, QStringLiteral("init")) == gattwrite::outcome::linkLost)
            return false;
    }
    initDone = true;
    return true;
}

void trxappgateusbtreadmill::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    emit debug(QStringLiteral("Found new device: ") + device.name() + QStringLiteral(" (") +
               device.address().toString() + QStringLiteral(")"));
    if (!device.name().startsWith(QStringLiteral("TOORX")) || m_control)
        return;
    deviceInfo = device;
    m_control = radio::current()->createCentral(deviceInfo, this);
    connect(m_control, &lecentral::serviceDiscovered, this, &trxappgateusbtreadmill::serviceDiscovered);
    connect(m_control, &lecentral::discoveryFinished, this, &trxappgateusbtreadmill::serviceScanDone);
    connect(m_control, QOverload<QLowEnergyController::Error>::of(&lecentral::error), this,
            &trxappgateusbtreadmill::error);
    connect(m_control, &lecentral::connected, this, [this] {
        emit debug(QStringLiteral("Controller connected. Search services..."));
        m_control->discoverServices();
    });
    connect(m_control, &lecentral::disconnected, this, [this] {
        emit debug(QStringLiteral("LowEnergy controller disconnected"));
        detachVirtualDevice();
        emit disconnected();
    });
    m_control->connectToDevice();
}

void trxappgateusbtreadmill::serviceDiscovered(const QBluetoothUuid &gatt)
{
    emit debug(QStringLiteral("serviceDiscovered ") + gatt.toString());
}

void trxappgateusbtreadmill::serviceScanDone()
{
    emit debug(QStringLiteral("serviceScanDone"));
    if (gattCommunicationChannelService)
        return;
    // A child of the driver, so it goes with the driver.
    gattCommunicationChannelService = m_control->createServiceObject(trxappgateframes::serviceUuid(), this);
    if (!gattCommunicationChannelService) {
        emit debug(QStringLiteral("service not found ") + trxappgateframes::serviceUuid().toString());
        letGo();
        return;
    }
    connect(gattCommunicationChannelService, &leremoteservice::stateChanged, this,
            &trxappgateusbtreadmill::stateChanged);
    gattCommunicationChannelService->discoverDetails();
}

void trxappgateusbtreadmill::letGo()
{
    emit debug(QStringLiteral("dropping the link"));
    QTimer::singleShot(missingServiceDropMs, this, [this] {
        if (m_control && m_control->state() != QLowEnergyController::UnconnectedState)
            m_control->disconnectFromDevice();
    });
}

void trxappgateusbtreadmill::detachVirtualDevice()
{
    // A driver whose machine is gone no longer feeds the training application (it may live on a
    // while, in a wait); the next driver attaches itself once its service is discovered.
    if (sharedVirtualTreadmill && sharedVirtualTreadmill->attachedTreadmill() == this)
        sharedVirtualTreadmill->setTreadmill(nullptr);
}

void trxappgateusbtreadmill::stateChanged(QLowEnergyService::ServiceState state)
{
    emit debug(QStringLiteral("BTLE stateChanged ") + keyOf(state));
    if (state != QLowEnergyService::ServiceDiscovered)
        return;
    leremoteservice *service = gattCommunicationChannelService;
    for (const gattcharacteristic &c : service->characteristics())
        emit debug(QStringLiteral("characteristic ") + c.uuid().toString());
    gattWriteCharacteristic = service->characteristic(trxappgateframes::writeUuid());
    gattNotifyCharacteristic = service->characteristic(trxappgateframes::notifyUuid());

    connect(service, &leremoteservice::characteristicChanged, this, &trxappgateusbtreadmill::characteristicChanged);
    connect(service, &leremoteservice::characteristicWritten, this, &trxappgateusbtreadmill::characteristicWritten);
    connect(service, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error), this,
            &trxappgateusbtreadmill::errorService);
    connect(service, &leremoteservice::descriptorWritten, this, &trxappgateusbtreadmill::descriptorWritten);

    if (!sharedVirtualTreadmill) {
        emit debug(QStringLiteral("creating virtual treadmill interface..."));
        // This machine has no heart-rate service option of its own: it is always published.
        sharedVirtualTreadmill = new virtualtreadmill(this, false);
    } else {
        sharedVirtualTreadmill->setTreadmill(this);
    }
    virtualDevice = sharedVirtualTreadmill;
    connect(virtualDevice, &virtualtreadmill::debug, this, &trxappgateusbtreadmill::debug);

    if (!gattNotifyCharacteristic.isValid()) {
        emit debug(QStringLiteral("characteristic not found ") + trxappgateframes::notifyUuid().toString());
        return;
    }
    service->writeDescriptor(trxappgateframes::notifyUuid(),
                             QBluetoothUuid(QBluetoothUuid::ClientCharacteristicConfiguration),
                             QByteArray::fromHex("0100"));
}

void trxappgateusbtreadmill::descriptorWritten(const gattdescriptor &descriptor, const QByteArray &newValue)
{
    emit debug(QStringLiteral("descriptorWritten ") + descriptor.name() + QStringLiteral(" ") + hex(newValue));
    initRequest = true;
}

void trxappgateusbtreadmill::characteristicWritten(const gattcharacteristic &, const QByteArray &newValue)
{
    emit debug(QStringLiteral("characteristicWritten ") + hex(newValue));
}

void trxappgateusbtreadmill::update()
{
    static QDateTime lastTime;
    static bool first = false;

    if (m_control && m_control->state() == QLowEnergyController::UnconnectedState) {
        detachVirtualDevice();
        emit disconnected();
        return;
    }
    // Taken when the tick begins: the time a write waits belongs to the next tick's interval, and
    // a tick nested in that wait never sees an older time than the one before it.
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 dt = first && lastTime.isValid() ? lastTime.msecsTo(now) : 0;
    lastTime = now;
    first = true;

    if (initRequest) {
        initRequest = false;
        btinit(false);
        return;
    }
    if (!deviceInfo.isValid() || !m_control || m_control->state() != QLowEnergyController::DiscoveredState ||
        !gattCommunicationChannelService || !gattWriteCharacteristic.isValid() || !gattNotifyCharacteristic.isValid() ||
        !initDone)
        return;

    if (currentSpeed() > 0 && dt > 0)
        elapsedSeconds += dt / 1000.0;

    if (writeCharacteristic(trxappgateframes::poll(), QStringLiteral("noOp"), true) == gattwrite::outcome::linkLost)
        return;

    if (requestedSpeed != -1) {
        if (requestedSpeed != currentSpeed()) {
            emit debug(QStringLiteral("writing speed ") + QString::number(requestedSpeed));
            requestedInclination = -1;
        }
        requestedSpeed = -1;
    }
    if (requestedInclination != -1) {
        if (requestedInclination != currentInclination()) {
            emit debug(QStringLiteral("writing incline ") + QString::number(requestedInclination));
            requestedSpeed = -1;
        }
        requestedInclination = -1;
    }
    if (startRequested != -1) {
        emit debug(QStringLiteral("starting..."));
        startRequested = -1;
        if (!btinit(false))
            return;
        emit tapeStarted();
    }
    if (stopRequested != -1) {
        emit debug(QStringLiteral("stopping..."));
        stopRequested = -1;
    }
    if (fanUpRequested != -1) {
        emit debug(QStringLiteral("increasing fan speed..."));
        changeFanSpeed(static_cast<uint8_t>(fanLevel + 1));
        fanUpRequested = -1;
    } else if (fanDownRequested != -1) {
        emit debug(QStringLiteral("decreasing fan speed..."));
        changeFanSpeed(static_cast<uint8_t>(fanLevel - 1));
        fanDownRequested = -1;
    }

    elevationMeters += 0.2 * (currentInclination() / 100.0) * (currentSpeed() / 3600.0 * 1000.0);
}

void trxappgateusbtreadmill::characteristicChanged(const gattcharacteristic &, const QByteArray &newValue)
{
    static QDateTime lastTime;
    static bool first = false;

    emit debug(QStringLiteral(" << ") + hex(newValue));
    if (!lastPacket.isEmpty() && lastPacket == newValue)
        return;
    lastPacket = newValue;

    trxappgateframes::status s;
    if (!trxappgateframes::decodeStatus(newValue, s))
        return;
    heartBpm = 0;
    fanLevel = 0;

    const QDateTime now = QDateTime::currentDateTime();
    // The speed that held since the last frame: repeats are dropped above, so a belt that stood
    // still for a while must not be credited with that while at the speed it has just taken up.
    if (first && lastTime.isValid())
        distanceCalculated += speedKmh * lastTime.msecsTo(now) / 3600000.0;

    emit debug(QStringLiteral("Current speed: ") + QString::number(s.speedKmh));
    emit debug(QStringLiteral("Current incline: ") + QString::number(s.inclinationPercent));
    emit debug(QStringLiteral("Current heart: ") + QString::number(heartBpm));
    emit debug(QStringLiteral("Current KCal: ") + QString::number(s.caloriesKcal));
    emit debug(QStringLiteral("Current Distance: ") + QString::number(s.distanceKm));
    emit debug(QStringLiteral("Current Elapsed from the treadmill (not used): ") + QString::number(s.elapsedSeconds));
    emit debug(QStringLiteral("Current Distance Calculated: ") + QString::number(distanceCalculated));

    if (m_control && m_control->error() != QLowEnergyController::NoError)
        qDebug() << "QLowEnergyController ERROR!!" << m_control->errorString();

    speedKmh = s.speedKmh;
    inclinationPercent = s.inclinationPercent;
    caloriesKcal = s.caloriesKcal;
    distanceKm = s.distanceKm;
    lastTime = now;
    first = true;
}

void trxappgateusbtreadmill::errorService(QLowEnergyService::ServiceError err)
{
    emit debug(QStringLiteral("trxappgateusbtreadmill::errorService") + keyOf(err) +
               (m_control ? m_control->errorString() : QString()));
}

void trxappgateusbtreadmill::error(QLowEnergyController::Error err)
{
    emit debug(QStringLiteral("trxappgateusbtreadmill::error") + keyOf(err) + m_control->errorString());
    // Only our own connections: a write waiting on this link must still see it go down. The next
    // tick finds the controller unconnected and reports the loss.
    m_control->disconnect(this);
}
