#include "trxappgateusbtreadmill.h"

#include "blelink.h"
#include "session.h"
#include "trxappgateframes.h"
#include "virtualtreadmill.h"

#include <QDebug>

namespace {
blelink::description trxAppGateLink()
{
    blelink::description d;
    d.service = trxappgateframes::serviceUuid();
    d.write = trxappgateframes::writeUuid();
    d.notify = {trxappgateframes::notifyUuid()};
    d.errorLine = QStringLiteral("trxappgateusbtreadmill::error");
    d.serviceErrorLine = QStringLiteral("trxappgateusbtreadmill::errorService");
    d.listCharacteristics = true;
    d.reportMissingNotify = true;
    return d;
}
} // namespace

trxappgateusbtreadmill::trxappgateusbtreadmill()
{
    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &trxappgateusbtreadmill::update);
    pollTimer->start(200);
    link = new blelink(this, trxAppGateLink());
    // A training application stays connected to the one virtual treadmill while the machine is
    // lost and found again; each new driver is attached to it as soon as its service is there.
    connect(link, &blelink::discovered, this, &trxappgateusbtreadmill::attachVirtualDevice);
    connect(link, &blelink::ready, this, [this] { initRequest = true; });
    connect(link, &blelink::notified, this, &trxappgateusbtreadmill::characteristicChanged);
    connect(link, &blelink::lost, this, [this] {
        detachVirtualDevice();
        emit disconnected();
    });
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
    return link->connected();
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
    return link->send(bytes, gattwrite::await::confirmation, info, quiet);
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
    if (!device.name().startsWith(QStringLiteral("TOORX")) || link->opened())
        return;
    deviceInfo = device;
    link->open(device);
}

void trxappgateusbtreadmill::attachVirtualDevice()
{
    // This machine has no heart-rate service option of its own: it is always published.
    virtualDevice = session::share(carried().trxAppGate.relay, this, false, false);
}

void trxappgateusbtreadmill::detachVirtualDevice()
{
    session::release(carried().trxAppGate.relay, this);
}

void trxappgateusbtreadmill::update()
{
    if (link->down()) {
        detachVirtualDevice();
        emit disconnected();
        return;
    }
    // Taken when the tick begins: the time a write waits belongs to the next tick's interval, and
    // a tick nested in that wait never sees an older time than the one before it.
    const QDateTime now = QDateTime::currentDateTime();
    const qint64 dt = tickLastTime.isValid() ? tickLastTime.msecsTo(now) : 0;
    tickLastTime = now;

    if (initRequest) {
        initRequest = false;
        btinit(false);
        return;
    }
    if (!deviceInfo.isValid() || !link->usable() || !initDone)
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

void trxappgateusbtreadmill::characteristicChanged(const QByteArray &newValue)
{
    emit debug(QStringLiteral(" << ") + QString::fromLatin1(newValue.toHex(' ')));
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
    if (statusLastTime.isValid())
        distanceCalculated += speedKmh * statusLastTime.msecsTo(now) / 3600000.0;

    emit debug(QStringLiteral("Current speed: ") + QString::number(s.speedKmh));
    emit debug(QStringLiteral("Current incline: ") + QString::number(s.inclinationPercent));
    emit debug(QStringLiteral("Current heart: ") + QString::number(heartBpm));
    emit debug(QStringLiteral("Current KCal: ") + QString::number(s.caloriesKcal));
    emit debug(QStringLiteral("Current Distance: ") + QString::number(s.distanceKm));
    emit debug(QStringLiteral("Current Elapsed from the treadmill (not used): ") + QString::number(s.elapsedSeconds));
    emit debug(QStringLiteral("Current Distance Calculated: ") + QString::number(distanceCalculated));

    if (link->failed())
        qDebug() << "QLowEnergyController ERROR!!" << link->errorString();

    speedKmh = s.speedKmh;
    inclinationPercent = s.inclinationPercent;
    caloriesKcal = s.caloriesKcal;
    distanceKm = s.distanceKm;
    statusLastTime = now;
}
