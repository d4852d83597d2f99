#include "virtualbike.h"

#include "bike.h"
#include "controlpoint.h"
#include "fitnessdata.h"
#include "fitnessprofile.h"
#include "lelocalservice.h"
#include "leperipheral.h"
#include "radio.h"

#include <QMetaEnum>
#include <QSettings>

namespace {
bool live(const lelocalservice *s)
{
    return s && s->state() == QLowEnergyService::LocalService;
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}
} // namespace

virtualbike::virtualbike(bike *b, bool noWriteResistance, bool noHeartService, unsigned char bikeResistanceOffset,
                         unsigned char bikeResistanceGain)
    : QObject(nullptr), Bike(b), noHeartService(noHeartService), bikeResistanceOffset(bikeResistanceOffset),
      bikeResistanceGain(bikeResistanceGain)
{
    Q_UNUSED(noWriteResistance)
    // Fixed for the object's life; the settings page says a change needs a restart.
    cadenceSensorMode = QSettings().value(QStringLiteral("bike_cadence_sensor"), false).toBool();

    advertisingData = fitnessprofile::bikeAdvertising(cadenceSensorMode, !noHeartService);
    if (cadenceSensorMode)
        serviceDataCSC = fitnessprofile::cadenceService();
    else
        serviceDataFIT = fitnessprofile::bikeService();
    if (!noHeartService)
        serviceDataHR = fitnessprofile::heartRateService();

    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &virtualbike::retryAdvertising);

    // Parentless and never deleted: Qt 5 crashes destroying a peripheral whose advertising failed.
    leController = radio::current()->createPeripheral(nullptr);
    // Before anything can fail: a stack may report an advertising failure from inside the call.
    connect(leController, QOverload<QLowEnergyController::Error>::of(&leperipheral::error), this, &virtualbike::error);
    addMainService();
    if (!noHeartService)
        addHeartService();
    startAdvertising();

    connect(&bikeTimer, &QTimer::timeout, this, &virtualbike::bikeProvider);
    bikeTimer.start(1000);

    connect(leController, &leperipheral::disconnected, this, &virtualbike::reconnect);
    connect(leController, &leperipheral::connected, this, [this] {
        spacing.reset();
        retryTimer.stop();
    });

    constructed = true;
    if (!earlyLines.isEmpty()) {
        QTimer::singleShot(0, this, [this] {
            const QStringList lines = earlyLines;
            earlyLines.clear();
            for (const QString &line : lines)
                emit debug(line);
        });
    }
}

void virtualbike::log(const QString &line)
{
    if (constructed)
        emit debug(line);
    else
        earlyLines << line;
}

bool virtualbike::connected()
{
    return leController && leController->state() == QLowEnergyController::ConnectedState;
}

void virtualbike::setBike(bike *b)
{
    Bike = b;
    emit debug(b ? QStringLiteral("virtualbike bike attached") : QStringLiteral("virtualbike bike detached"));
}

lelocalservice *virtualbike::mainService() const
{
    return cadenceSensorMode ? serviceCSC.data() : serviceFIT.data();
}

void virtualbike::addMainService()
{
    QPointer<lelocalservice> &slot = cadenceSensorMode ? serviceCSC : serviceFIT;
    // The wrapper of an earlier connection is dead (the stack forgot it when the central left).
    if (slot)
        slot->deleteLater();
    slot = leController->addService(cadenceSensorMode ? serviceDataCSC : serviceDataFIT, this);
    if (slot)
        connect(slot, &lelocalservice::characteristicChanged, this, &virtualbike::characteristicChanged);
}

void virtualbike::addHeartService()
{
    if (serviceHR)
        serviceHR->deleteLater();
    serviceHR = leController->addService(serviceDataHR, this);
}

void virtualbike::startAdvertising()
{
    leController->startAdvertising(fitnessprofile::advertisingParameters(), advertisingData, advertisingData);
}

void virtualbike::writeCharacteristic(lelocalservice *service, const gattcharacteristic &characteristic,
                                      const QByteArray &value)
{
    emit debug(QStringLiteral("virtualbike::writeCharacteristic ") + service->serviceName() + QStringLiteral(" ") +
               characteristic.name() + QStringLiteral(" ") + hex(value));
    try {
        service->writeCharacteristic(characteristic.uuid(), value);
    } catch (...) {
        emit debug(QStringLiteral("virtual bike error!"));
    }
}

void virtualbike::send(lelocalservice *service, quint16 characteristic, const QByteArray &value)
{
    const gattcharacteristic c = service->characteristic(fitnessprofile::uuid(fitnessprofile::uuid16(characteristic)));
    if (!c.isValid())
        return;
    writeCharacteristic(service, c, value);
}

void virtualbike::characteristicChanged(const gattcharacteristic &characteristic, const QByteArray &newValue)
{
    const quint16 uuid = characteristic.uuid().toUInt16();
    emit debug(QStringLiteral("characteristicChanged ") + QString::number(uuid) + QStringLiteral(" ") + hex(newValue));
    // The SC Control Point of the cadence sensor is accepted and not acted on.
    if (uuid != fitnessprofile::FitnessMachineControlPoint)
        return;

    const controlpoint::bikerequest r = controlpoint::decodeBike(newValue);
    if (r.what == controlpoint::bikerequest::Empty) {
        emit debug(QStringLiteral("virtualbike empty control point write ignored"));
        return;
    }
    quint8 result = r.result;
    switch (r.what) {
    case controlpoint::bikerequest::RequestControl:
        emit debug(QStringLiteral("control requested"));
        break;
    case controlpoint::bikerequest::Reset:
        emit debug(QStringLiteral("reset requested"));
        break;
    case controlpoint::bikerequest::Start:
        emit debug(QStringLiteral("start simulation!"));
        break;
    case controlpoint::bikerequest::SetResistance:
        if (!Bike) {
            emit debug(QStringLiteral("virtualbike no bike attached, request dropped ") + hex(newValue));
            result = controlpoint::OperationFailed;
            break;
        }
        Bike->changeResistance(qint8(r.level));
        emit debug(QStringLiteral("new requested resistance ") + QString::number(r.level));
        break;
    case controlpoint::bikerequest::Simulation:
        emit debug(QStringLiteral("indoor bike simulation parameters"));
        if (!Bike) {
            emit debug(QStringLiteral("virtualbike no bike attached, request dropped ") + hex(newValue));
            result = controlpoint::OperationFailed;
            break;
        }
        Bike->changeResistance(controlpoint::resistanceForGrade(r.grade, bikeResistanceGain, bikeResistanceOffset));
        break;
    case controlpoint::bikerequest::Invalid:
        emit debug(QStringLiteral("invalid parameter"));
        break;
    default:
        emit debug(QStringLiteral("not supported"));
        break;
    }

    const QByteArray answer = controlpoint::response(r.op, result);
    if (connected() && serviceFIT)
        send(serviceFIT, fitnessprofile::FitnessMachineControlPoint, answer);
    else
        emit debug(QStringLiteral("virtual bike not connected"));
}

void virtualbike::bikeProvider()
{
    if (!connected()) {
        emit debug(QStringLiteral("virtual bike not connected"));
        return;
    }
    emit debug(QStringLiteral("virtual bike connected"));
    if (!Bike) {
        emit debug(QStringLiteral("virtual bike no bike attached"));
        return;
    }

    lelocalservice *service = mainService();
    quint16 characteristic = 0;
    QByteArray value;
    if (cadenceSensorMode) {
        characteristic = fitnessprofile::CscMeasurement;
        value = fitnessdata::cscMeasurement(Bike->currentCrankRevolutions(), Bike->lastCrankEventTime());
    } else {
        characteristic = fitnessprofile::IndoorBikeData;
        value = fitnessdata::indoorBikeData(Bike->currentSpeed(), Bike->currentCadence(), Bike->currentResistance(),
                                            Bike->watts(), Bike->currentHeart());
    }
    if (!connected() || !service) {
        emit debug(QStringLiteral("virtual bike not connected"));
        return;
    }
    send(service, characteristic, value);

    if (noHeartService)
        return;
    const QByteArray heart = fitnessdata::heartRateMeasurement(Bike->currentHeart());
    if (connected() && serviceHR)
        send(serviceHR, fitnessprofile::HeartRateMeasurement, heart);
    else
        emit debug(QStringLiteral("virtual bike not connected"));
}

void virtualbike::reconnect()
{
    emit debug(QStringLiteral("virtualbike::reconnect"));
    leController->disconnectFromDevice();
    addMainService();
    if (!noHeartService)
        addHeartService();
    startAdvertising();
}

void virtualbike::error(QLowEnergyController::Error newError)
{
    log(QStringLiteral("virtualbike::controller:ERROR ") +
        QString::fromLatin1(QMetaEnum::fromType<QLowEnergyController::Error>().valueToKey(newError)));
    // The central went away, which disconnected() already handles.
    if (newError == QLowEnergyController::RemoteHostClosedError)
        return;
    // Never at once: the re-advertising may fail the same way and must not turn into a tight loop.
    if (!retryTimer.isActive())
        retryTimer.start(spacing.take());
}

void virtualbike::retryAdvertising()
{
    const QLowEnergyController::ControllerState state = leController->state();
    if (state == QLowEnergyController::AdvertisingState)
        return;
    if (state == QLowEnergyController::ConnectedState) {
        // disconnected() brings reconnect(), which adds the services again.
        leController->disconnectFromDevice();
        return;
    }
    emit debug(QStringLiteral("virtualbike::reconnect"));
    // Services the stack still holds stay; adding them again would publish them twice.
    if (!live(mainService()))
        addMainService();
    if (!noHeartService && !live(serviceHR))
        addHeartService();
    startAdvertising();
}
