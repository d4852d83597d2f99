#include "simtrainingapp.h"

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

simtrainingapp::treadmillsample treadmillOf(const ftmsdata::decoded &d)
{
    const ftmsdata::values &v = d.fields;
    simtrainingapp::treadmillsample s;
    s.flags = d.flags;
    s.hasSpeed = v.has(ftmsdata::InstantaneousSpeed);
    s.speed = v.value(ftmsdata::InstantaneousSpeed);
    s.hasInclination = v.has(ftmsdata::Inclination);
    s.inclination = v.value(ftmsdata::Inclination);
    s.rampAngle = v.value(ftmsdata::RampAngleSetting);
    s.hasHeart = v.has(ftmsdata::HeartRate);
    s.heart = int(v.value(ftmsdata::HeartRate));
    s.hasElapsed = v.has(ftmsdata::ElapsedTime);
    s.elapsed = int(v.value(ftmsdata::ElapsedTime));
    return s;
}

simtrainingapp::bikesample bikeOf(const ftmsdata::decoded &d)
{
    const ftmsdata::values &v = d.fields;
    simtrainingapp::bikesample s;
    s.flags = d.flags;
    s.hasSpeed = v.has(ftmsdata::InstantaneousSpeed);
    s.speed = v.value(ftmsdata::InstantaneousSpeed);
    s.hasCadence = v.has(ftmsdata::InstantaneousCadence);
    s.cadence = v.value(ftmsdata::InstantaneousCadence);
    s.cadenceRaw = quint16(ftmsdata::roundHalfUp(s.cadence * 2));
    s.hasResistance = v.has(ftmsdata::ResistanceLevel);
    s.resistance = int(v.value(ftmsdata::ResistanceLevel));
    s.hasPower = v.has(ftmsdata::InstantaneousPower);
    s.power = int(v.value(ftmsdata::InstantaneousPower));
    s.hasHeart = v.has(ftmsdata::HeartRate);
    s.heart = int(v.value(ftmsdata::HeartRate));
    s.hasElapsed = v.has(ftmsdata::ElapsedTime);
    s.elapsed = int(v.value(ftmsdata::ElapsedTime));
    return s;
}

QString resultName(quint8 result)
{
    switch (result) {
    case controlpoint::Success:
        return QStringLiteral("success");
    case controlpoint::OpCodeNotSupported:
        return QStringLiteral("op code not supported");
    case controlpoint::InvalidParameter:
        return QStringLiteral("invalid parameter");
    case controlpoint::OperationFailed:
        return QStringLiteral("operation failed");
    default:
        return QStringLiteral("result ") + QString::number(result);
    }
}
} // namespace

simtrainingapp::simtrainingapp(QObject *parent, radio *r) : QObject(parent), air(r ? r : radio::current())
{
    registerRadioMetaTypes();
    connect(&sessionTimer, &QTimer::timeout, this, &simtrainingapp::sessionStep);
    rescanTimer.setSingleShot(true);
    connect(&rescanTimer, &QTimer::timeout, this, &simtrainingapp::scan);
}

simtrainingapp::~simtrainingapp() = default;

void simtrainingapp::start()
{
    if (!scanner) {
        scanner = air->createScanner(this);
        connect(scanner, &devicescanner::deviceDiscovered, this, &simtrainingapp::deviceDiscovered);
        // A scan ends after a while; keep looking until PaceRelay shows up.
        connect(scanner, &devicescanner::finished, this, [this] {
            if (!central)
                rescanTimer.start(500);
        });
        // A scan the stack refused (an adapter away) is tried again, as applications do.
        connect(scanner, &devicescanner::error, this, [this] {
            if (!central)
                rescanTimer.start(1000);
        });
    }
    scan();
}

void simtrainingapp::scan()
{
    if (central || !scanner)
        return;
    emit debug(QStringLiteral("simtrainingapp looking for ") + fitnessprofile::localName());
    scanner->start();
}

void simtrainingapp::deviceDiscovered(const QBluetoothDeviceInfo &info)
{
    if (central || (info.name() != fitnessprofile::localName() && !(anyPeerName && !peerAddress.isNull())))
        return;
    if (!peerAddress.isNull() && info.address() != peerAddress)
        return;
    scanner->stop();
    peer = info;
    emit debug(QStringLiteral("simtrainingapp found ") + info.name() + QStringLiteral(" ") + info.address().toString());
    central = air->createCentral(info, this);
    connect(central, &lecentral::connected, this, &simtrainingapp::linkConnected);
    connect(central, &lecentral::disconnected, this, &simtrainingapp::linkDisconnected);
    connect(central, &lecentral::discoveryFinished, this, &simtrainingapp::discoveryFinished);
    connect(central, QOverload<QLowEnergyController::Error>::of(&lecentral::error), this,
            [this](QLowEnergyController::Error e) {
                emit debug(QStringLiteral("simtrainingapp link error ") +
                           QString::fromLatin1(QMetaEnum::fromType<QLowEnergyController::Error>().valueToKey(e)));
                if (central && central->state() == QLowEnergyController::UnconnectedState) {
                    tearDown();
                    if (autoReconnect)
                        rescanTimer.start(1000);
                }
            });
    central->connectToDevice();
}

void simtrainingapp::linkConnected()
{
    ++connections;
    emit debug(QStringLiteral("simtrainingapp connected"));
    central->discoverServices();
}

void simtrainingapp::discoveryFinished()
{
    servicesFound = central->services();
    for (quint16 u :
         {quint16(fitnessprofile::FitnessMachineService), quint16(fitnessprofile::CyclingSpeedAndCadenceService),
          quint16(fitnessprofile::HeartRateService)}) {
        if (!servicesFound.contains(id(u)))
            continue;
        leremoteservice *s = central->createServiceObject(id(u), this);
        if (!s)
            continue;
        services << s;
        connect(s, &leremoteservice::stateChanged, this,
                [this, s](QLowEnergyService::ServiceState st) { serviceStateChanged(s, st); });
        connect(s, &leremoteservice::characteristicChanged, this, &simtrainingapp::valueArrived);
        connect(s, &leremoteservice::characteristicRead, this, &simtrainingapp::valueRead);
        connect(s, &leremoteservice::descriptorWritten, this, [this](const gattdescriptor &, const QByteArray &) {
            --pendingSubscriptions;
            ++subscriptionsConfirmed;
            checkReady();
        });
        connect(s, &leremoteservice::characteristicWritten, this,
                [this](const gattcharacteristic &c, const QByteArray &) {
                    const quint16 u = c.uuid().toUInt16();
                    if (u == fitnessprofile::FitnessMachineControlPoint || u == fitnessprofile::ScControlPoint)
                        ++requestsConfirmed;
                });
        connect(s, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error), this,
                [this](QLowEnergyService::ServiceError e) {
                    emit debug(
                        QStringLiteral("simtrainingapp service error ") +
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
        emit debug(QStringLiteral("simtrainingapp found no fitness service"));
}

void simtrainingapp::subscribe(leremoteservice *service, quint16 characteristic, const QByteArray &cccd)
{
    const gattcharacteristic c = service->characteristic(id(characteristic));
    if (!c.isValid() || !c.descriptors().contains(id(fitnessprofile::ClientCharacteristicConfiguration)))
        return;
    ++pendingSubscriptions;
    service->writeDescriptor(id(characteristic), id(fitnessprofile::ClientCharacteristicConfiguration), cccd);
}

void simtrainingapp::serviceStateChanged(leremoteservice *s, QLowEnergyService::ServiceState state)
{
    if (state != QLowEnergyService::ServiceDiscovered)
        return;
    --pendingDetails;
    const QByteArray notify = QByteArray::fromHex("0100");
    const QByteArray indicate = QByteArray::fromHex("0200");
    auto read = [this, s](quint16 u) {
        if (!s->characteristic(id(u)).isValid())
            return;
        ++pendingReads;
        s->readCharacteristic(id(u));
    };
    const quint16 u = s->serviceUuid().toUInt16();
    if (u == fitnessprofile::FitnessMachineService) {
        if (s->characteristic(id(fitnessprofile::TreadmillData)).isValid()) {
            found = TreadmillProfile;
            subscribe(s, fitnessprofile::TreadmillData, notify);
        } else if (s->characteristic(id(fitnessprofile::IndoorBikeData)).isValid()) {
            found = BikeProfile;
            subscribe(s, fitnessprofile::IndoorBikeData, notify);
        } else if (s->characteristic(id(ftmsdata::RowerData)).isValid()) {
            found = RowerProfile;
            subscribe(s, ftmsdata::RowerData, notify);
        } else if (s->characteristic(id(ftmsdata::CrossTrainerData)).isValid()) {
            found = CrossTrainerProfile;
            subscribe(s, ftmsdata::CrossTrainerData, notify);
        }
        const gattcharacteristic cp = s->characteristic(id(fitnessprofile::FitnessMachineControlPoint));
        if (cp.isValid() && (cp.properties() & QLowEnergyCharacteristic::Indicate))
            subscribe(s, fitnessprofile::FitnessMachineControlPoint, indicate);
        else if (strict) {
            // As a standard client library fails subscribing to the indications (NotSupported).
            refusal = QStringLiteral("the control point does not indicate");
            emit debug(QStringLiteral("simtrainingapp gives up: ") + refusal);
            return;
        }
        subscribe(s, fitnessprofile::FitnessMachineStatus, notify);
        subscribe(s, fitnessprofile::TrainingStatus, notify);
        read(fitnessprofile::FitnessMachineFeature);
        read(fitnessprofile::SupportedResistanceLevelRange);
        read(fitnessprofile::SupportedSpeedRange);
        read(fitnessprofile::SupportedInclinationRange);
        read(fitnessprofile::TrainingStatus);
    } else if (u == fitnessprofile::CyclingSpeedAndCadenceService) {
        if (found == Unknown)
            found = CadenceSensorProfile;
        subscribe(s, fitnessprofile::CscMeasurement, notify);
        const gattcharacteristic cp = s->characteristic(id(fitnessprofile::ScControlPoint));
        if (cp.isValid() && (cp.properties() & QLowEnergyCharacteristic::Indicate))
            subscribe(s, fitnessprofile::ScControlPoint, indicate);
        read(fitnessprofile::CscFeature);
        read(fitnessprofile::SensorLocation);
    } else if (u == fitnessprofile::HeartRateService) {
        subscribe(s, fitnessprofile::HeartRateMeasurement, notify);
    }
    checkReady();
}

void simtrainingapp::valueRead(const gattcharacteristic &c, const QByteArray &value)
{
    switch (c.uuid().toUInt16()) {
    case fitnessprofile::FitnessMachineFeature:
    case fitnessprofile::CscFeature:
        feature = value;
        emit debug(QStringLiteral("simtrainingapp feature ") + hex(value));
        break;
    case fitnessprofile::SupportedResistanceLevelRange:
        resistanceRange = value;
        break;
    case fitnessprofile::SupportedSpeedRange:
        speedRange = value;
        break;
    case fitnessprofile::SupportedInclinationRange:
        inclinationRange = value;
        break;
    case fitnessprofile::TrainingStatus:
        trainingStatus = value;
        break;
    case fitnessprofile::SensorLocation:
        sensorLocation = value;
        break;
    default:
        break;
    }
    --pendingReads;
    checkReady();
}

void simtrainingapp::checkReady()
{
    if (ready || !central || !refusal.isEmpty() || pendingDetails > 0 || pendingSubscriptions > 0 || pendingReads > 0 ||
        found == Unknown)
        return;
    ready = true;
    emit debug(QStringLiteral("simtrainingapp ready, ") +
               QString::fromLatin1(QMetaEnum::fromType<profile>().valueToKey(found)));
    emit readyToRide();
    if (sessionKind != NoSession) {
        sessionIndex = 0;
        sessionTimer.start(sessionStepMs);
        sessionStep();
    }
}

void simtrainingapp::valueArrived(const gattcharacteristic &c, const QByteArray &value)
{
    lastRaw[c.uuid()] = value;
    switch (c.uuid().toUInt16()) {
    case fitnessprofile::TreadmillData: {
        const ftmsdata::decoded d = ftmsdata::decode(ftmsdata::TreadmillData, value);
        if (!d.valid) {
            emit debug(QStringLiteral("simtrainingapp cannot decode Treadmill Data ") + hex(value));
            return;
        }
        const treadmillsample s = treadmillOf(d);
        lastTreadmill = s;
        ++treadmillDataCount;
        if (verbose)
            emit debug(QStringLiteral("simtrainingapp Treadmill Data: speed ") + QString::number(s.speed) +
                       QStringLiteral(" km/h, inclination ") + QString::number(s.inclination) +
                       QStringLiteral(" %, ramp angle ") + QString::number(s.rampAngle) +
                       QStringLiteral(" deg, heart ") + QString::number(s.heart) + QStringLiteral(" bpm"));
        emit treadmillData(s.speed, s.inclination, s.rampAngle, s.heart);
        return;
    }
    case fitnessprofile::IndoorBikeData: {
        const ftmsdata::decoded d = ftmsdata::decode(ftmsdata::IndoorBikeData, value);
        if (!d.valid) {
            emit debug(QStringLiteral("simtrainingapp cannot decode Indoor Bike Data ") + hex(value));
            return;
        }
        const bikesample s = bikeOf(d);
        lastBike = s;
        ++indoorBikeDataCount;
        if (verbose)
            emit debug(QStringLiteral("simtrainingapp Indoor Bike Data: speed ") + QString::number(s.speed) +
                       QStringLiteral(" km/h, cadence ") + QString::number(s.cadence) +
                       QStringLiteral(" rpm, resistance ") + QString::number(s.resistance) +
                       QStringLiteral(", power ") + QString::number(s.power) + QStringLiteral(" W, heart ") +
                       QString::number(s.heart) + QStringLiteral(" bpm"));
        emit indoorBikeData(s.speed, s.cadence, s.resistance, s.power, s.heart);
        return;
    }
    case ftmsdata::RowerData:
    case ftmsdata::CrossTrainerData: {
        const bool rower = c.uuid().toUInt16() == ftmsdata::RowerData;
        const QString what = rower ? QStringLiteral("Rower Data") : QStringLiteral("Cross Trainer Data");
        const ftmsdata::decoded d = ftmsdata::decode(ftmsdata::characteristic(c.uuid().toUInt16()), value);
        if (!d.valid) {
            emit debug(QStringLiteral("simtrainingapp cannot decode ") + what + QStringLiteral(" ") + hex(value));
            return;
        }
        (rower ? lastRower : lastCrossTrainer) = d.fields;
        if (verbose) {
            // Every field there is, by its name, in the table's order.
            QString line = QStringLiteral("simtrainingapp ") + what + QStringLiteral(":");
            const ftmsdata::table &t = ftmsdata::layout(ftmsdata::characteristic(c.uuid().toUInt16()));
            for (int i = 0; i < t.rowCount; ++i)
                if (d.fields.has(t.rows[i].name))
                    line += QStringLiteral(" ") + ftmsdata::name(t.rows[i].name) + QStringLiteral(" ") +
                            QString::number(d.fields.value(t.rows[i].name));
            emit debug(line);
        }
        return;
    }
    case fitnessprofile::CscMeasurement: {
        const fitnessdata::cscsample s = fitnessdata::decodeCscMeasurement(value);
        if (!s.valid) {
            emit debug(QStringLiteral("simtrainingapp cannot decode CSC Measurement ") + hex(value));
            return;
        }
        lastCsc = s;
        ++cscCount;
        if (verbose)
            emit debug(QStringLiteral("simtrainingapp CSC Measurement: crank revolutions ") +
                       QString::number(s.crankRevolutions) + QStringLiteral(", last crank event ") +
                       QString::number(s.lastCrankEventTime) + QStringLiteral("/1024 s"));
        emit cscMeasurement(s.crankRevolutions, s.lastCrankEventTime);
        return;
    }
    case fitnessprofile::HeartRateMeasurement: {
        const fitnessdata::heartsample s = fitnessdata::decodeHeartRateMeasurement(value);
        if (!s.valid) {
            emit debug(QStringLiteral("simtrainingapp cannot decode Heart Rate Measurement ") + hex(value));
            return;
        }
        lastHeart = s;
        ++heartRateCount;
        if (verbose)
            emit debug(QStringLiteral("simtrainingapp Heart Rate Measurement: ") + QString::number(s.heart) +
                       QStringLiteral(" bpm"));
        emit heartRate(s.heart);
        return;
    }
    case fitnessprofile::FitnessMachineStatus:
        statuses << value;
        emit debug(QStringLiteral("simtrainingapp status ") + hex(value));
        return;
    case fitnessprofile::TrainingStatus:
        trainingStatus = value;
        emit debug(QStringLiteral("simtrainingapp training status ") + hex(value));
        return;
    case fitnessprofile::ScControlPoint:
        // The Cycling Speed and Cadence answer: 10, op code, result.
        if (value.size() >= 3 && quint8(value.at(0)) == 0x10) {
            scResponses << value;
            emit debug(QStringLiteral("simtrainingapp SC answer ") + hex(value));
            return;
        }
        Q_FALLTHROUGH();
    case fitnessprofile::FitnessMachineControlPoint: {
        const controlpoint::responseinfo r = controlpoint::decodeResponse(value);
        if (!r.valid) {
            emit debug(QStringLiteral("simtrainingapp unexpected control point indication ") + hex(value));
            return;
        }
        responses << r;
        // One session per connection, but the application reconnects for as long as it runs.
        while (responses.size() > responseHistory)
            responses.removeFirst();
        emit debug(QStringLiteral("simtrainingapp answer ") + hex(value) + QStringLiteral(" (") +
                   controlpoint::opcodeName(r.requestOp) + QStringLiteral(": ") + resultName(r.result) +
                   QStringLiteral(")"));
        emit controlPointResponse(r.requestOp, r.result);
        return;
    }
    default:
        emit debug(QStringLiteral("simtrainingapp value on ") + c.uuid().toString() + QStringLiteral(" ") + hex(value));
        return;
    }
}

leremoteservice *simtrainingapp::serviceFor(quint16 uuid) const
{
    for (const QPointer<leremoteservice> &s : services)
        if (s && s->serviceUuid() == id(uuid))
            return s;
    return nullptr;
}

bool simtrainingapp::writeControlPoint(const QByteArray &request)
{
    leremoteservice *s = serviceFor(fitnessprofile::FitnessMachineService);
    if (!central || !s || !s->characteristic(id(fitnessprofile::FitnessMachineControlPoint)).isValid())
        return false;
    ++requestsSent;
    emit debug(
        QStringLiteral("simtrainingapp sends ") +
        (request.isEmpty() ? QStringLiteral("an empty write") : controlpoint::opcodeName(quint8(request.at(0)))) +
        QStringLiteral(" ") + hex(request));
    s->writeCharacteristic(id(fitnessprofile::FitnessMachineControlPoint), request,
                           QLowEnergyService::WriteWithResponse);
    return true;
}

bool simtrainingapp::writeScControlPoint(const QByteArray &request)
{
    leremoteservice *s = serviceFor(fitnessprofile::CyclingSpeedAndCadenceService);
    if (!central || !s || !s->characteristic(id(fitnessprofile::ScControlPoint)).isValid())
        return false;
    ++requestsSent;
    emit debug(QStringLiteral("simtrainingapp sends to the SC Control Point ") + hex(request));
    s->writeCharacteristic(id(fitnessprofile::ScControlPoint), request, QLowEnergyService::WriteWithResponse);
    return true;
}

bool simtrainingapp::setSubscribed(quint16 characteristic, bool on)
{
    if (!central)
        return false;
    for (const QPointer<leremoteservice> &s : qAsConst(services)) {
        const gattcharacteristic c = s ? s->characteristic(id(characteristic)) : gattcharacteristic();
        if (!c.isValid() || !c.descriptors().contains(id(fitnessprofile::ClientCharacteristicConfiguration)))
            continue;
        const char bits = !on ? 0x00 : (c.properties() & QLowEnergyCharacteristic::Notify) ? 0x01 : 0x02;
        subscribe(s, characteristic, QByteArray(1, bits) + QByteArray(1, 0x00));
        return true;
    }
    return false;
}

QList<QByteArray> simtrainingapp::sessionSteps() const
{
    session kind = sessionKind;
    if (kind == AutomaticSession)
        kind = found == TreadmillProfile ? TreadmillSession : found == BikeProfile ? BikeSession : NoSession;
    switch (kind) {
    case TreadmillSession:
        return {controlpoint::requestControl(),    controlpoint::startOrResume(),
                controlpoint::setTargetSpeed(8),   controlpoint::setTargetInclination(1.5),
                controlpoint::setTargetSpeed(10),  controlpoint::setTargetInclination(-1),
                controlpoint::setTargetSpeed(6.5), controlpoint::stopOrPause(1)};
    case BikeSession:
        return {controlpoint::requestControl(),
                controlpoint::reset(),
                controlpoint::startOrResume(),
                controlpoint::indoorBikeSimulation(1.5),
                controlpoint::indoorBikeSimulation(4),
                controlpoint::indoorBikeSimulation(-2),
                controlpoint::setTargetResistanceLevel(80),
                controlpoint::indoorBikeSimulation(0)};
    default:
        return {};
    }
}

void simtrainingapp::sessionStep()
{
    const QList<QByteArray> steps = sessionSteps();
    if (sessionIndex >= steps.size()) {
        sessionTimer.stop();
        emit debug(steps.isEmpty() ? QStringLiteral("simtrainingapp has nothing to steer here")
                                   : QStringLiteral("simtrainingapp session done"));
        return;
    }
    if (writeControlPoint(steps.at(sessionIndex))) {
        ++sessionIndex;
        ++sessionStepsSent;
    }
}

void simtrainingapp::disconnectFromPeer()
{
    if (central)
        central->disconnectFromDevice();
}

void simtrainingapp::linkDisconnected()
{
    ++disconnections;
    emit debug(QStringLiteral("simtrainingapp disconnected"));
    tearDown();
    emit linkLost();
    if (autoReconnect)
        rescanTimer.start(500);
}

void simtrainingapp::tearDown()
{
    ready = false;
    found = Unknown;
    refusal.clear();
    sessionTimer.stop();
    pendingDetails = pendingSubscriptions = pendingReads = 0;
    for (const QPointer<leremoteservice> &s : services) {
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
