#include "ftmstreadmill.h"

#include "blelink.h"
#include "controlpoint.h"
#include "ftmsclient.h"
#include "ftmsdata.h"
#include "session.h"
#include "sharedrelay.h"
#include "virtualtreadmill.h"

ftmstreadmill::ftmstreadmill(bool noHeartService) : noHeartService(noHeartService)
{
    blelink::description d(
        QBluetoothUuid(quint16(ftmsclient::Service)), QBluetoothUuid(quint16(ftmsclient::ControlPoint)),
        {QBluetoothUuid(quint16(ftmsdata::TreadmillData)), QBluetoothUuid(quint16(ftmsclient::ControlPoint)),
         QBluetoothUuid(quint16(ftmsclient::MachineStatus))},
        QStringLiteral("ftmstreadmill::error"), QStringLiteral("ftmstreadmill::errorService"));
    d.optionalNotify = {QBluetoothUuid(quint16(ftmsclient::TrainingStatus))};
    d.characteristicsMissing = QStringLiteral("no Treadmill Data or control point on ");
    link = new blelink(this, d);
    control = new ftmsclient(this, link);
    connect(link, &blelink::discovered, this, [this] {
        control->discovered();
        virtualDevice = sharedrelay::of(carried()).share(this, this->noHeartService, true);
    });
    connect(link, &blelink::notifiedBy, this, &ftmstreadmill::notified);
    startTicks(200, &ftmstreadmill::update);
}

bool ftmstreadmill::connected()
{
    return link->connected();
}

bool ftmstreadmill::takesRequest(quint8 op) const
{
    return control->takes(op);
}

void ftmstreadmill::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    // Chosen by its service, not its name: the manager has already told it from a bridge.
    announce(device);
    link->open(device);
}

void ftmstreadmill::update()
{
    if (link->dropped() || !link->usable())
        return;
    link->takeSubscription();
    const requestlimits &limits = carried().options.limits;
    QString note;
    if (std::optional<double> speed = take(requestedSpeed)) {
        const double held = limits.speed(*speed, note);
        control->request(controlpoint::setTargetSpeed(held), QStringLiteral("speed ") + QString::number(held));
    }
    if (std::optional<double> incline = take(requestedInclination)) {
        const double held = limits.incline(*incline, note);
        control->request(controlpoint::setTargetInclination(held),
                         QStringLiteral("inclination ") + QString::number(held));
    }
    if (takeRequest(startRequested, QStringLiteral("starting...")))
        control->request(controlpoint::startOrResume(), QStringLiteral("start"));
    if (takeRequest(stopRequested, QStringLiteral("stopping...")))
        control->request(controlpoint::stopOrPause(1), QStringLiteral("stop"));
    control->tick();
}

void ftmstreadmill::notified(const QBluetoothUuid &characteristic, const QByteArray &value)
{
    if (control->take(characteristic, value))
        return;
    if (characteristic != QBluetoothUuid(quint16(ftmsdata::TreadmillData)))
        return;
    const ftmsdata::decoded d = ftmsdata::decode(ftmsdata::TreadmillData, value);
    if (!d.valid)
        return;
    using f = ftmsdata;
    const double before = speedKmh;
    if (d.fields.has(f::InstantaneousSpeed))
        speedKmh = d.fields.value(f::InstantaneousSpeed);
    if (d.fields.has(f::Inclination))
        inclinationPercent = d.fields.value(f::Inclination);
    if (d.fields.has(f::TotalDistance))
        distanceKm = d.fields.value(f::TotalDistance) / 1000.0;
    if (d.fields.has(f::TotalEnergy))
        caloriesKcal = d.fields.value(f::TotalEnergy);
    if (d.fields.has(f::HeartRate))
        heartBpm = uint8_t(d.fields.value(f::HeartRate));
    if (d.fields.has(f::ElapsedTime))
        elapsedSeconds = d.fields.value(f::ElapsedTime);
    if (d.fields.has(f::PositiveElevationGain))
        elevationMeters = d.fields.value(f::PositiveElevationGain);
    if (before <= 0 && speedKmh > 0)
        emit tapeStarted();
    logValues({{"Current Speed: ", speedKmh},
               {"Current Inclination: ", inclinationPercent},
               {"Current Distance: ", distanceKm},
               {"Current Calories: ", caloriesKcal},
               {"Current Heart: ", heartBpm}});
}
