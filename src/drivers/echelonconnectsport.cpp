#include "echelonconnectsport.h"

#include "echelonframes.h"
#include "lecentral.h"
#include "leremoteservice.h"
#include "radio.h"
#include "virtualbike.h"

#include <QDateTime>
#include <QDebug>
#include <QMetaEnum>

namespace {
// One virtual bike per process, handed from driver to driver across reconnections.
virtualbike *sharedVirtualBike = nullptr;
uint8_t pollCounter = 1;
// Integrated from the cadence; outlives the driver, so a reconnected bike counts on. So does the
// pair last published: a new driver shows it until its bike's first status, instead of a count
// of 0 that a receiver would read as a wrap.
echelonframes::crank crankLocal;
echelonframes::crank crankPublished;

template <typename E> QString keyOf(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(int(value)));
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}
} // namespace

echelonconnectsport::echelonconnectsport(bool noWriteResistance, bool noHeartService)
    : noWriteResistance(noWriteResistance), noHeartService(noHeartService)
{
    crankRevolutionsTotal = crankPublished.revolutions;
    crankRevolutions = echelonframes::wrapRevolutions(crankPublished.revolutions);
    crankEventTime = crankPublished.eventTime;
    refresh = new QTimer(this);
    connect(refresh, &QTimer::timeout, this, &echelonconnectsport::update);
    refresh->start(200);
}

echelonconnectsport::~echelonconnectsport()
{
    detachVirtualDevice();
}

bool echelonconnectsport::connected()
{
    return m_control && m_control->state() == QLowEnergyController::DiscoveredState;
}

QObject *echelonconnectsport::VirtualDevice()
{
    return virtualBike;
}

uint16_t echelonconnectsport::watts()
{
    return echelonframes::watts(currentCadence(), currentResistance());
}

gattwrite::outcome echelonconnectsport::writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet,
                                                            bool awaitReply)
{
    if (!quiet)
        emit debug(QStringLiteral(" >> ") + hex(bytes) + QStringLiteral(" // ") + info);
    const gattwrite::outcome result =
        gattwrite::run(this, m_control, gattCommunicationChannelService, echelonframes::writeUuid(), bytes,
                       awaitReply ? gattwrite::await::reply : gattwrite::await::confirmation);
    if (result == gattwrite::outcome::timedOut)
        emit debug(QStringLiteral(" exit for timeout"));
    return result;
}

gattwrite::outcome echelonconnectsport::sendPoll()
{
    const gattwrite::outcome result =
        writeCharacteristic(echelonframes::poll(pollCounter), QStringLiteral("noOp"), true, false);
    pollCounter = echelonframes::nextCounter(pollCounter);
    return result;
}

bool echelonconnectsport::btinit()
{
    for (const QByteArray &frame : echelonframes::startup()) {
        if (writeCharacteristic(frame, QStringLiteral("init"), false, true) == gattwrite::outcome::linkLost)
            return false;
    }
    initDone = true;
    return true;
}

void echelonconnectsport::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    emit debug(QStringLiteral("Found new device: ") + device.name() + QStringLiteral(" (") +
               device.address().toString() + QStringLiteral(")"));
    if (!device.name().startsWith(QStringLiteral("ECH-SPORT")) || m_control)
        return;
    deviceInfo = device;
    m_control = radio::current()->createCentral(deviceInfo, this);
    connect(m_control, &lecentral::serviceDiscovered, this, &echelonconnectsport::serviceDiscovered);
    connect(m_control, &lecentral::discoveryFinished, this, &echelonconnectsport::serviceScanDone);
    connect(m_control, QOverload<QLowEnergyController::Error>::of(&lecentral::error), this,
            &echelonconnectsport::error);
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

void echelonconnectsport::serviceDiscovered(const QBluetoothUuid &gatt)
{
    emit debug(QStringLiteral("serviceDiscovered ") + gatt.toString());
}

void echelonconnectsport::serviceScanDone()
{
    emit debug(QStringLiteral("serviceScanDone"));
    if (gattCommunicationChannelService)
        return;
    gattCommunicationChannelService = m_control->createServiceObject(echelonframes::serviceUuid(), this);
    if (!gattCommunicationChannelService) {
        emit debug(QStringLiteral("service not found ") + echelonframes::serviceUuid().toString());
        letGo();
        return;
    }
    connect(gattCommunicationChannelService, &leremoteservice::stateChanged, this, &echelonconnectsport::stateChanged);
    gattCommunicationChannelService->discoverDetails();
}

void echelonconnectsport::letGo()
{
    emit debug(QStringLiteral("dropping the link"));
    QTimer::singleShot(missingServiceDropMs, this, [this] {
        if (m_control && m_control->state() != QLowEnergyController::UnconnectedState)
            m_control->disconnectFromDevice();
    });
}

void echelonconnectsport::detachVirtualDevice()
{
    // A driver whose bike is gone no longer feeds the training application (it may live on a
    // while, in a wait); the next driver attaches itself once its service is discovered.
    if (sharedVirtualBike && sharedVirtualBike->attachedBike() == this)
        sharedVirtualBike->setBike(nullptr);
}

void echelonconnectsport::stateChanged(QLowEnergyService::ServiceState state)
{
    emit debug(QStringLiteral("BTLE stateChanged ") + keyOf(state));
    if (state != QLowEnergyService::ServiceDiscovered)
        return;
    leremoteservice *service = gattCommunicationChannelService;
    gattWriteCharacteristic = service->characteristic(echelonframes::writeUuid());
    gattNotify1Characteristic = service->characteristic(echelonframes::notify1Uuid());
    gattNotify2Characteristic = service->characteristic(echelonframes::notify2Uuid());

    connect(service, &leremoteservice::characteristicChanged, this, &echelonconnectsport::characteristicChanged);
    connect(service, &leremoteservice::characteristicWritten, this, &echelonconnectsport::characteristicWritten);
    connect(service, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error), this,
            &echelonconnectsport::errorService);
    connect(service, &leremoteservice::descriptorWritten, this, &echelonconnectsport::descriptorWritten);

    if (!sharedVirtualBike) {
        emit debug(QStringLiteral("creating virtual bike interface..."));
        // The bike's own resistance scale: offset 4 and gain 1.
        sharedVirtualBike = new virtualbike(this, noWriteResistance, noHeartService, 4, 1);
    } else {
        sharedVirtualBike->setBike(this);
    }
    virtualBike = sharedVirtualBike;
    connect(virtualBike, &virtualbike::debug, this, &echelonconnectsport::debug);

    const QBluetoothUuid cccd(QBluetoothUuid::ClientCharacteristicConfiguration);
    for (const gattcharacteristic &c : {gattNotify1Characteristic, gattNotify2Characteristic}) {
        if (c.isValid())
            service->writeDescriptor(c.uuid(), cccd, QByteArray::fromHex("0100"));
    }
}

void echelonconnectsport::descriptorWritten(const gattdescriptor &descriptor, const QByteArray &newValue)
{
    emit debug(QStringLiteral("descriptorWritten ") + descriptor.name() + QStringLiteral(" ") + hex(newValue));
    initRequest = true;
}

void echelonconnectsport::characteristicWritten(const gattcharacteristic &, const QByteArray &newValue)
{
    emit debug(QStringLiteral("characteristicWritten ") + hex(newValue));
}

void echelonconnectsport::update()
{
    static QDateTime lastTime;
    static bool first = false;

    if (m_control && m_control->state() == QLowEnergyController::UnconnectedState) {
        detachVirtualDevice();
        emit disconnected();
        return;
    }
    if (initRequest) {
        initRequest = false;
        first = true;
        btinit();
        return;
    }
    const bool ready = deviceInfo.isValid() && m_control &&
                       m_control->state() == QLowEnergyController::DiscoveredState && gattCommunicationChannelService &&
                       gattWriteCharacteristic.isValid() && gattNotify1Characteristic.isValid() &&
                       gattNotify2Characteristic.isValid() && initDone;
    if (!ready) {
        first = true;
        return;
    }

    const QDateTime now = QDateTime::currentDateTime();
    if (currentSpeed() > 0 && first && lastTime.isValid())
        elapsedSeconds += lastTime.msecsTo(now) / 1000.0;
    lastTime = now;
    first = true;

    if (sendPoll() == gattwrite::outcome::linkLost)
        return;

    int8_t requested = 0;
    if (takeRequestedResistance(requested)) {
        const int8_t level = echelonframes::limitResistance(requested);
        if (level != currentResistance())
            emit debug(QStringLiteral("writing resistance ") + QString::number(level));
    }
    if (startRequested != -1) {
        emit debug(QStringLiteral("starting..."));
        startRequested = -1;
        if (!btinit())
            return;
        emit bikeStarted();
    }
    if (stopRequested != -1) {
        emit debug(QStringLiteral("stopping..."));
        stopRequested = -1;
    }
}

void echelonconnectsport::characteristicChanged(const gattcharacteristic &, const QByteArray &newValue)
{
    static QDateTime lastRefresh = QDateTime::currentDateTime();

    emit debug(QStringLiteral(" << ") + hex(newValue));
    if (!lastPacket.isEmpty() && lastPacket == newValue)
        return;
    lastPacket = newValue;

    echelonframes::status s;
    if (!echelonframes::decodeStatus(newValue, s))
        return;

    const QDateTime now = QDateTime::currentDateTime();
    const qint64 t = qMax<qint64>(0, lastRefresh.msecsTo(now));
    // Repeats are dropped above, so the interval is credited at the cadence that held during it:
    // a bike that stood still is not credited with the time at the cadence it just took up.
    const uint8_t heldCadence = cadenceRpm;
    const double heldSpeed = speedKmh;

    cadenceRpm = s.cadence;
    speedKmh = echelonframes::speedFromCadence(s.cadence);
    caloriesKcal = 0;
    distanceKm += t * heldSpeed / 3600000.0;
    echelonframes::integrate(crankLocal, heldCadence, t);
    lastRefresh = now;

    if (echelonframes::completedRevolution(crankLocal.revolutions, crankRevolutionsTotal)) {
        crankRevolutionsTotal = crankLocal.revolutions;
        crankRevolutions = echelonframes::wrapRevolutions(crankLocal.revolutions);
        crankEventTime = crankLocal.eventTime;
        crankPublished = crankLocal;
    }

    emit debug(QStringLiteral("Current Local elapsed: ") + echelonframes::consoleTime(s.elapsedSeconds));
    emit debug(QStringLiteral("Current Speed: ") + QString::number(speedKmh));
    emit debug(QStringLiteral("Current Calculate Distance: ") + QString::number(distanceKm));
    emit debug(QStringLiteral("Current Cadence: ") + QString::number(s.cadence));
    emit debug(QStringLiteral("Current Distance: ") + QString::number(s.distanceHundredths / 100.0));
    emit debug(QStringLiteral("Local Current CrankRevs: ") + QString::number(crankLocal.revolutions));
    emit debug(QStringLiteral("Local Last CrankEventTime: ") + QString::number(crankLocal.eventTime));
    emit debug(QStringLiteral("Current CrankRevs: ") + QString::number(crankRevolutions));
    emit debug(QStringLiteral("Last CrankEventTime: ") + QString::number(crankEventTime));
    emit debug(QStringLiteral("Current Watt: ") + QString::number(watts()));

    if (m_control && m_control->error() != QLowEnergyController::NoError)
        qDebug() << "QLowEnergyController ERROR!!" << m_control->errorString();
}

void echelonconnectsport::errorService(QLowEnergyService::ServiceError err)
{
    emit debug(QStringLiteral("echelonconnectsport::errorService") + keyOf(err) +
               (m_control ? m_control->errorString() : QString()));
}

void echelonconnectsport::error(QLowEnergyController::Error err)
{
    emit debug(QStringLiteral("echelonconnectsport::error") + keyOf(err) + m_control->errorString());
    // Only our own connections: a write waiting on this link must still see it go down. The next
    // tick finds the controller unconnected and reports the loss.
    m_control->disconnect(this);
}
