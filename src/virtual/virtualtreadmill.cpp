#include "virtualtreadmill.h"

#include "controlpoint.h"
#include "fitnessdata.h"
#include "fitnessprofile.h"
#include "lelocalservice.h"
#include "leperipheral.h"
#include "radio.h"
#include "treadmill.h"

#include <QMetaEnum>

namespace {
bool live(const lelocalservice *s)
{
    return s && s->state() == QLowEnergyService::LocalService;
}
} // namespace

virtualtreadmill::virtualtreadmill(treadmill *t, bool noHeartService)
    : QObject(nullptr), treadMill(t), noHeartService(noHeartService)
{
    advertisingData = fitnessprofile::treadmillAdvertising();
    serviceDataFIT = fitnessprofile::treadmillService();
    if (!noHeartService)
        serviceDataHR = fitnessprofile::heartRateService();

    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &virtualtreadmill::retryAdvertising);

    // Parentless and never deleted: Qt 5 crashes destroying a peripheral whose advertising failed.
    leController = radio::current()->createPeripheral(nullptr);
    // Before anything can fail: a stack may report an advertising failure from inside the call.
    connect(leController, QOverload<QLowEnergyController::Error>::of(&leperipheral::error), this,
            &virtualtreadmill::controllerError);
    addFitnessService();
    if (!noHeartService)
        addHeartService();
    startAdvertising();

    connect(&treadmillTimer, &QTimer::timeout, this, &virtualtreadmill::treadmillProvider);
    treadmillTimer.start(1000);

    connect(leController, &leperipheral::disconnected, this, &virtualtreadmill::reconnect);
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

void virtualtreadmill::log(const QString &line)
{
    if (constructed)
        emit debug(line);
    else
        earlyLines << line;
}

bool virtualtreadmill::connected()
{
    return leController && leController->state() == QLowEnergyController::ConnectedState;
}

void virtualtreadmill::setTreadmill(treadmill *t)
{
    treadMill = t;
    emit debug(t ? QStringLiteral("virtualtreadmill treadmill attached")
                 : QStringLiteral("virtualtreadmill treadmill detached"));
}

void virtualtreadmill::addFitnessService()
{
    // The wrapper of an earlier connection is dead (the stack forgot it when the central left).
    if (serviceFIT)
        serviceFIT->deleteLater();
    serviceFIT = leController->addService(serviceDataFIT, this);
    if (serviceFIT)
        connect(serviceFIT, &lelocalservice::characteristicChanged, this, &virtualtreadmill::characteristicChanged);
}

void virtualtreadmill::addHeartService()
{
    if (serviceHR)
        serviceHR->deleteLater();
    serviceHR = leController->addService(serviceDataHR, this);
}

void virtualtreadmill::startAdvertising()
{
    leController->startAdvertising(fitnessprofile::advertisingParameters(), advertisingData, advertisingData);
}

void virtualtreadmill::characteristicChanged(const gattcharacteristic &characteristic, const QByteArray &newValue)
{
    const quint16 uuid = characteristic.uuid().toUInt16();
    emit debug(QStringLiteral("characteristicChanged ") + QString::number(uuid) + QStringLiteral(" ") +
               QString::fromUtf8(newValue));
    if (uuid != fitnessprofile::FitnessMachineControlPoint)
        return;

    const controlpoint::treadmillrequest r = controlpoint::decodeTreadmill(newValue);
    switch (r.what) {
    case controlpoint::treadmillrequest::Empty:
        emit debug(QStringLiteral("virtualtreadmill empty control point write ignored"));
        return;
    case controlpoint::treadmillrequest::TooShort:
        emit debug(QStringLiteral("virtualtreadmill short control point write ignored ") +
                   QString::fromLatin1(newValue.toHex(' ')));
        return;
    case controlpoint::treadmillrequest::Ignored:
        return;
    default:
        break;
    }
    if (!treadMill) {
        emit debug(QStringLiteral("virtualtreadmill no treadmill attached, request dropped ") +
                   QString::fromLatin1(newValue.toHex(' ')));
        return;
    }
    switch (r.what) {
    case controlpoint::treadmillrequest::SetSpeed:
        treadMill->changeSpeed(r.speed);
        emit debug(QStringLiteral("new requested speed ") + QString::number(r.speed));
        break;
    case controlpoint::treadmillrequest::SetInclination: {
        // The belt does not go below level.
        const double inclination = r.inclination < 0 ? 0.0 : r.inclination;
        treadMill->changeInclination(inclination);
        emit debug(QStringLiteral("new requested incline ") + QString::number(inclination));
        break;
    }
    case controlpoint::treadmillrequest::Start:
        treadMill->start();
        emit debug(QStringLiteral("request to start"));
        break;
    case controlpoint::treadmillrequest::Stop:
        treadMill->stop();
        emit debug(QStringLiteral("request to stop"));
        break;
    default:
        break;
    }
}

void virtualtreadmill::write(lelocalservice *service, quint16 characteristic, const QByteArray &value)
{
    try {
        service->writeCharacteristic(fitnessprofile::uuid(fitnessprofile::uuid16(characteristic)), value);
    } catch (...) {
        emit debug(QStringLiteral("virtualtreadmill error!"));
    }
}

void virtualtreadmill::treadmillProvider()
{
    if (!connected()) {
        emit debug(QStringLiteral("virtualtreadmill connection error"));
        return;
    }
    if (!treadMill) {
        emit debug(QStringLiteral("virtualtreadmill no treadmill attached"));
        return;
    }
    const QByteArray data = fitnessdata::treadmillData(treadMill->currentSpeed(), treadMill->currentInclination(),
                                                       treadMill->currentHeart());
    if (!connected() || !serviceFIT) {
        emit debug(QStringLiteral("virtualtreadmill connection error"));
        return;
    }
    write(serviceFIT, fitnessprofile::TreadmillData, data);

    if (noHeartService)
        return;
    const QByteArray heart = fitnessdata::heartRateMeasurement(treadMill->currentHeart());
    if (connected() && serviceHR)
        write(serviceHR, fitnessprofile::HeartRateMeasurement, heart);
    else
        emit debug(QStringLiteral("virtualtreadmill connection error"));
}

void virtualtreadmill::reconnect()
{
    emit debug(QStringLiteral("virtualtreadmill reconnect"));
    addFitnessService();
    if (!noHeartService)
        addHeartService();
    if (serviceFIT)
        startAdvertising();
    else
        scheduleRetry();
}

void virtualtreadmill::controllerError(QLowEnergyController::Error newError)
{
    log(QStringLiteral("virtualtreadmill::controller:ERROR ") +
        QString::fromLatin1(QMetaEnum::fromType<QLowEnergyController::Error>().valueToKey(newError)));
    // The central went away; disconnected() re-advertises.
    if (newError == QLowEnergyController::RemoteHostClosedError)
        return;
    scheduleRetry();
}

void virtualtreadmill::scheduleRetry()
{
    // One pending attempt at a time: a stack that reports the same failure twice gets one retry.
    if (retryTimer.isActive())
        return;
    retryTimer.start(spacing.take());
}

void virtualtreadmill::retryAdvertising()
{
    const QLowEnergyController::ControllerState state = leController->state();
    if (state == QLowEnergyController::ConnectedState || state == QLowEnergyController::AdvertisingState)
        return;
    emit debug(QStringLiteral("virtualtreadmill advertising again"));
    // Services the stack still holds stay; adding them again would publish them twice.
    if (!live(serviceFIT))
        addFitnessService();
    if (!noHeartService && !live(serviceHR))
        addHeartService();
    if (serviceFIT)
        startAdvertising();
    else
        scheduleRetry();
}
