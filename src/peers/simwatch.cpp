#include "simwatch.h"

#include "devicescanner.h"
#include "fitnessprofile.h"
#include "lecentral.h"
#include "leremoteservice.h"
#include "radio.h"

#include <QMetaEnum>

namespace {
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QBluetoothUuid id(quint16 u)
{
    return QBluetoothUuid(u);
}

const quint16 cccd = fitnessprofile::ClientCharacteristicConfiguration;
} // namespace

simwatch::simwatch(QObject *parent, radio *r) : QObject(parent), air(r ? r : radio::current())
{
    registerRadioMetaTypes();
    rescanTimer.setSingleShot(true);
    connect(&rescanTimer, &QTimer::timeout, this, &simwatch::scan);
}

simwatch::~simwatch() = default;

void simwatch::start()
{
    if (!scanner) {
        scanner = air->createScanner(this);
        connect(scanner, &devicescanner::deviceDiscovered, this, &simwatch::deviceDiscovered);
        connect(scanner, &devicescanner::finished, this, [this] {
            if (!central)
                rescanTimer.start(500);
        });
    }
    scan();
}

void simwatch::scan()
{
    if (central || !scanner)
        return;
    emit debug(QStringLiteral("simwatch looking for ") + fitnessprofile::localName());
    scanner->start();
}

void simwatch::deviceDiscovered(const QBluetoothDeviceInfo &info)
{
    if (central || info.name() != fitnessprofile::localName())
        return;
    if (!peerAddress.isNull() && info.address() != peerAddress)
        return;
    scanner->stop();
    emit debug(QStringLiteral("simwatch found ") + info.name() + QStringLiteral(" ") + info.address().toString());
    central = air->createCentral(info, this);
    connect(central, &lecentral::connected, this, [this] {
        ++connections;
        emit debug(QStringLiteral("simwatch connected"));
        central->discoverServices();
    });
    connect(central, &lecentral::disconnected, this, &simwatch::linkDisconnected);
    connect(central, &lecentral::discoveryFinished, this, &simwatch::discoveryFinished);
    connect(central, QOverload<QLowEnergyController::Error>::of(&lecentral::error), this,
            [this](QLowEnergyController::Error e) {
                emit debug(QStringLiteral("simwatch link error ") +
                           QString::fromLatin1(QMetaEnum::fromType<QLowEnergyController::Error>().valueToKey(e)));
                if (central && central->state() == QLowEnergyController::UnconnectedState) {
                    tearDown();
                    if (autoReconnect)
                        rescanTimer.start(1000);
                }
            });
    central->connectToDevice();
}

void simwatch::discoveryFinished()
{
    servicesFound = central->services();
    for (quint16 u :
         {quint16(runningspeed::RunningSpeedAndCadenceService), quint16(cyclingpower::CyclingPowerService)}) {
        if (!servicesFound.contains(id(u)))
            continue;
        leremoteservice *s = central->createServiceObject(id(u), this);
        if (!s)
            continue;
        services << s;
        connect(s, &leremoteservice::stateChanged, this,
                [this, s](QLowEnergyService::ServiceState st) { serviceStateChanged(s, st); });
        connect(s, &leremoteservice::characteristicChanged, this,
                [this, s](const gattcharacteristic &c, const QByteArray &v) { valueArrived(s, c, v); });
        connect(s, &leremoteservice::characteristicRead, this,
                [this, s](const gattcharacteristic &c, const QByteArray &v) { valueRead(s, c, v); });
        connect(s, &leremoteservice::descriptorWritten, this, [this](const gattdescriptor &, const QByteArray &) {
            --pendingSubscriptions;
            checkReady();
        });
        connect(s, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error), this,
                [this](QLowEnergyService::ServiceError e) {
                    emit debug(
                        QStringLiteral("simwatch service error ") +
                        QString::fromLatin1(QMetaEnum::fromType<QLowEnergyService::ServiceError>().valueToKey(e)));
                    if (e == QLowEnergyService::DescriptorWriteError)
                        --pendingSubscriptions;
                    else if (e == QLowEnergyService::CharacteristicReadError)
                        --pendingReads;
                    checkReady();
                });
        ++pendingDetails;
        s->discoverDetails();
    }
    if (services.isEmpty())
        emit debug(QStringLiteral("simwatch found neither Running Speed and Cadence nor Cycling Power"));
}

void simwatch::subscribe(leremoteservice *service, quint16 characteristic, const QByteArray &value)
{
    const gattcharacteristic c = service->characteristic(id(characteristic));
    if (!c.isValid() || !c.descriptors().contains(id(cccd)))
        return;
    ++pendingSubscriptions;
    service->writeDescriptor(id(characteristic), id(cccd), value);
}

void simwatch::serviceStateChanged(leremoteservice *s, QLowEnergyService::ServiceState state)
{
    if (state != QLowEnergyService::ServiceDiscovered)
        return;
    --pendingDetails;
    auto read = [this, s](quint16 u) {
        if (!s->characteristic(id(u)).isValid())
            return;
        ++pendingReads;
        s->readCharacteristic(id(u));
    };
    const QByteArray notify = QByteArray::fromHex("0100");
    const QByteArray indicate = QByteArray::fromHex("0200");
    if (s->serviceUuid() == id(runningspeed::RunningSpeedAndCadenceService)) {
        subscribe(s, runningspeed::RscMeasurement, notify);
        subscribe(s, runningspeed::ScControlPoint, indicate);
        read(runningspeed::RscFeature);
    } else {
        subscribe(s, cyclingpower::CyclingPowerMeasurement, notify);
        subscribe(s, cyclingpower::CyclingPowerControlPoint, indicate);
        read(cyclingpower::CyclingPowerFeature);
    }
    read(fitnessprofile::SensorLocation);
    checkReady();
}

void simwatch::valueRead(leremoteservice *s, const gattcharacteristic &c, const QByteArray &value)
{
    const bool running = s->serviceUuid() == id(runningspeed::RunningSpeedAndCadenceService);
    switch (c.uuid().toUInt16()) {
    case runningspeed::RscFeature:
        rscFeature = value;
        break;
    case cyclingpower::CyclingPowerFeature:
        cpsFeature = value;
        break;
    case fitnessprofile::SensorLocation:
        (running ? rscLocation : cpsLocation) = value;
        break;
    default:
        break;
    }
    emit debug(QStringLiteral("simwatch read ") + c.uuid().toString() + QStringLiteral(" ") + hex(value));
    --pendingReads;
    checkReady();
}

void simwatch::checkReady()
{
    if (ready || !central || services.isEmpty() || pendingDetails > 0 || pendingSubscriptions > 0 || pendingReads > 0)
        return;
    ready = true;
    QStringList names;
    for (const QPointer<leremoteservice> &s : qAsConst(services))
        if (s)
            names << (s->serviceUuid() == id(runningspeed::RunningSpeedAndCadenceService)
                          ? QStringLiteral("Running Speed and Cadence")
                          : QStringLiteral("Cycling Power"));
    emit debug(QStringLiteral("simwatch ready, ") + names.join(QStringLiteral(" and ")));
    emit readyToRide();
}

void simwatch::valueArrived(leremoteservice *, const gattcharacteristic &c, const QByteArray &value)
{
    switch (c.uuid().toUInt16()) {
    case runningspeed::RscMeasurement: {
        const runningspeed::sample s = runningspeed::decode(value);
        if (!s.valid) {
            emit debug(QStringLiteral("simwatch cannot decode RSC Measurement ") + hex(value));
            return;
        }
        lastRsc = s;
        lastRscBytes = value;
        ++rscCount;
        if (verbose)
            emit debug(QStringLiteral("simwatch RSC Measurement: speed ") + QString::number(s.speed, 'f', 3) +
                       QStringLiteral(" m/s (") + QString::number(s.speed * 3.6, 'f', 2) +
                       QStringLiteral(" km/h), cadence ") + QString::number(s.cadence) +
                       (s.hasDistance
                            ? QStringLiteral(", distance ") + QString::number(s.distance, 'f', 1) + QStringLiteral(" m")
                            : QString()) +
                       QStringLiteral(", bytes ") + hex(value));
        emit rscMeasurement(s.speed, s.cadence, s.distance);
        return;
    }
    case cyclingpower::CyclingPowerMeasurement: {
        const cyclingpower::sample s = cyclingpower::decode(value);
        if (!s.valid) {
            emit debug(QStringLiteral("simwatch cannot decode Cycling Power Measurement ") + hex(value));
            return;
        }
        lastCps = s;
        lastCpsBytes = value;
        ++cpsCount;
        if (verbose)
            emit debug(QStringLiteral("simwatch Cycling Power Measurement: power ") + QString::number(s.power) +
                       QStringLiteral(" W, crank revolutions ") + QString::number(s.crankRevolutions) +
                       QStringLiteral(", last crank event ") + QString::number(s.lastCrankEventTime) +
                       QStringLiteral("/1024 s, bytes ") + hex(value));
        emit powerMeasurement(s.power, s.crankRevolutions, s.lastCrankEventTime);
        return;
    }
    case runningspeed::ScControlPoint:
    case cyclingpower::CyclingPowerControlPoint:
        answers << value;
        emit debug(QStringLiteral("simwatch answer ") + hex(value));
        emit answered(value);
        return;
    default:
        emit debug(QStringLiteral("simwatch value on ") + c.uuid().toString() + QStringLiteral(" ") + hex(value));
        return;
    }
}

bool simwatch::writeTo(quint16 serviceId, quint16 characteristic, const QByteArray &request)
{
    for (const QPointer<leremoteservice> &s : qAsConst(services)) {
        if (!central || !s || s->serviceUuid() != id(serviceId) || !s->characteristic(id(characteristic)).isValid())
            continue;
        emit debug(QStringLiteral("simwatch sends ") + hex(request));
        s->writeCharacteristic(id(characteristic), request, QLowEnergyService::WriteWithResponse);
        return true;
    }
    return false;
}

bool simwatch::writeRscControlPoint(const QByteArray &request)
{
    return writeTo(runningspeed::RunningSpeedAndCadenceService, runningspeed::ScControlPoint, request);
}

bool simwatch::writeCpsControlPoint(const QByteArray &request)
{
    return writeTo(cyclingpower::CyclingPowerService, cyclingpower::CyclingPowerControlPoint, request);
}

void simwatch::disconnectFromPeer()
{
    if (central)
        central->disconnectFromDevice();
}

void simwatch::linkDisconnected()
{
    ++disconnections;
    emit debug(QStringLiteral("simwatch disconnected"));
    tearDown();
    emit linkLost();
    if (autoReconnect)
        rescanTimer.start(500);
}

void simwatch::tearDown()
{
    ready = false;
    pendingDetails = pendingSubscriptions = pendingReads = 0;
    for (const QPointer<leremoteservice> &s : qAsConst(services)) {
        if (s) {
            s->disconnect(this);
            s->deleteLater();
        }
    }
    services.clear();
    if (central) {
        central->disconnect(this);
        central->deleteLater();
        central = nullptr;
    }
}
