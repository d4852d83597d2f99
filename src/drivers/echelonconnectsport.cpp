#include "echelonconnectsport.h"

#include "blelink.h"
#include "echelonframes.h"
#include "session.h"
#include "virtualbike.h"

#include <QDateTime>
#include <QDebug>

namespace {
blelink::description echelonLink()
{
    blelink::description d;
    d.service = echelonframes::serviceUuid();
    d.write = echelonframes::writeUuid();
    d.notify = {echelonframes::notify1Uuid(), echelonframes::notify2Uuid()};
    d.errorLine = QStringLiteral("echelonconnectsport::error");
    d.serviceErrorLine = QStringLiteral("echelonconnectsport::errorService");
    return d;
}
} // namespace

echelonconnectsport::echelonconnectsport(bool noWriteResistance, bool noHeartService)
    : noWriteResistance(noWriteResistance), noHeartService(noHeartService)
{
    refresh = new QTimer(this);
    connect(refresh, &QTimer::timeout, this, &echelonconnectsport::update);
    refresh->start(200);
    link = new blelink(this, echelonLink());
    // Attached as soon as the service is there, before the subscriptions.
    connect(link, &blelink::discovered, this, &echelonconnectsport::attachVirtualDevice);
    connect(link, &blelink::ready, this, [this] { initRequest = true; });
    connect(link, &blelink::notified, this, &echelonconnectsport::characteristicChanged);
    connect(link, &blelink::lost, this, [this] {
        detachVirtualDevice();
        emit disconnected();
    });
}

echelonconnectsport::~echelonconnectsport()
{
    detachVirtualDevice();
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
    if (!device.name().startsWith(QStringLiteral("ECH-SPORT")) || link->opened())
        return;
    deviceInfo = device;
    link->open(device);
}

void echelonconnectsport::attachVirtualDevice()
{
    // The bike's own resistance scale: offset 4 and gain 1.
    virtualBike = session::share(carry().relay, this, noWriteResistance, noHeartService, 4, 1, false);
}

void echelonconnectsport::detachVirtualDevice()
{
    session::release(carry().relay, this);
}

void echelonconnectsport::update()
{
    if (link->down()) {
        detachVirtualDevice();
        emit disconnected();
        return;
    }
    if (initRequest) {
        initRequest = false;
        btinit();
        return;
    }
    if (!deviceInfo.isValid() || !link->usable() || !initDone)
        return;

    // The clock goes on from the last driver's ticks, as it always has.
    const QDateTime now = QDateTime::currentDateTime();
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

void echelonconnectsport::characteristicChanged(const QByteArray &newValue)
{
    if (!carry().lastRefresh.isValid())
        carry().lastRefresh = QDateTime::currentDateTime();

    emit debug(QStringLiteral(" << ") + QString::fromLatin1(newValue.toHex(' ')));
    if (!lastPacket.isEmpty() && lastPacket == newValue)
        return;
    lastPacket = newValue;

    echelonframes::status s;
    if (!echelonframes::decodeStatus(newValue, s))
        return;

    const QDateTime now = QDateTime::currentDateTime();
    const qint64 t = qMax<qint64>(0, carry().lastRefresh.msecsTo(now));
    // Repeats are dropped above, so the interval is credited at the cadence that held during it:
    // a bike that stood still is not credited with the time at the cadence it just took up.
    const uint8_t heldCadence = cadenceRpm;
    const double heldSpeed = speedKmh;

    cadenceRpm = s.cadence;
    speedKmh = echelonframes::speedFromCadence(s.cadence);
    caloriesKcal = 0;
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
    emit debug(QStringLiteral("Current Speed: ") + QString::number(speedKmh));
    emit debug(QStringLiteral("Current Calculate Distance: ") + QString::number(distanceKm));
    emit debug(QStringLiteral("Current Cadence: ") + QString::number(s.cadence));
    emit debug(QStringLiteral("Current Distance: ") + QString::number(s.distanceHundredths / 100.0));
    emit debug(QStringLiteral("Local Current CrankRevs: ") + QString::number(crankLocal.revolutions));
    emit debug(QStringLiteral("Local Last CrankEventTime: ") + QString::number(crankLocal.eventTime));
    emit debug(QStringLiteral("Current CrankRevs: ") + QString::number(crankRevolutions));
    emit debug(QStringLiteral("Last CrankEventTime: ") + QString::number(crankEventTime));
    emit debug(QStringLiteral("Current Watt: ") + QString::number(watts()));

    if (link->failed())
        qDebug() << "QLowEnergyController ERROR!!" << link->errorString();
}
