#include "ftmsbike.h"

#include "blelink.h"
#include "controlpoint.h"
#include "ftmsclient.h"
#include "ftmsdata.h"
#include "session.h"
#include "sharedrelay.h"
#include "virtualbike.h"

#include <cmath>

ftmsbike::ftmsbike(quint16 data, bool noWriteResistance, bool noHeartService, uint8_t resistanceOffset,
                   uint8_t resistanceGain)
    : data(data), noWriteResistance(noWriteResistance), noHeartService(noHeartService),
      resistanceOffset(resistanceOffset), resistanceGain(resistanceGain)
{
    blelink::description d(QBluetoothUuid(quint16(ftmsclient::Service)),
                           QBluetoothUuid(quint16(ftmsclient::ControlPoint)),
                           {QBluetoothUuid(data), QBluetoothUuid(quint16(ftmsclient::ControlPoint)),
                            QBluetoothUuid(quint16(ftmsclient::MachineStatus))},
                           QStringLiteral("ftmsbike::error"), QStringLiteral("ftmsbike::errorService"));
    d.optionalNotify = {QBluetoothUuid(quint16(ftmsclient::TrainingStatus))};
    d.characteristicsMissing = QStringLiteral("no machine data or control point on ");
    link = new blelink(this, d);
    control = new ftmsclient(this, link);
    connect(link, &blelink::discovered, this, [this] {
        control->discovered();
        virtualDevice = sharedrelay::of(carried()).share(this, this->noWriteResistance, this->noHeartService,
                                                         this->resistanceOffset, this->resistanceGain, true);
    });
    connect(link, &blelink::notifiedBy, this, &ftmsbike::notified);
    startTicks(200, &ftmsbike::update);
}

bool ftmsbike::connected()
{
    return link->connected();
}

bool ftmsbike::rowed() const
{
    return data == ftmsdata::RowerData;
}

bool ftmsbike::strode() const
{
    return data == ftmsdata::CrossTrainerData;
}

bool ftmsbike::takesRequest(quint8 op) const
{
    // The bridge turns a simulated grade into a resistance level.
    return control->takes(op == controlpoint::SetIndoorBikeSimulationParameters ? controlpoint::SetTargetResistanceLevel
                                                                                : op);
}

void ftmsbike::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    announce(device);
    link->open(device);
}

void ftmsbike::update()
{
    if (link->dropped() || !link->usable())
        return;
    link->takeSubscription();
    int8_t level = 0;
    if (takeRequestedResistance(level)) {
        QString note;
        int held = carried().options.limits.resistance(level, note);
        // The machine's steps are tenths; its own range holds too.
        int raw = held * 10;
        if (control->resistanceRange.valid)
            raw = qBound(control->resistanceRange.minimum, raw, control->resistanceRange.maximum);
        if (noWriteResistance)
            emit debug(QStringLiteral("resistance not written ") + QString::number(held));
        else
            control->request(controlpoint::setTargetResistanceLevel(quint8(qBound(0, raw, 255))),
                             QStringLiteral("resistance ") + QString::number(raw / 10.0));
    }
    if (takeRequest(startRequested, QStringLiteral("starting..."))) {
        control->request(controlpoint::startOrResume(), QStringLiteral("start"));
        emit bikeStarted();
    }
    if (takeRequest(stopRequested, QStringLiteral("stopping...")))
        control->request(controlpoint::stopOrPause(1), QStringLiteral("stop"));
    control->tick();
}

void ftmsbike::notified(const QBluetoothUuid &characteristic, const QByteArray &value)
{
    if (control->take(characteristic, value))
        return;
    if (characteristic != QBluetoothUuid(data))
        return;
    const ftmsdata::decoded d = ftmsdata::decode(ftmsdata::characteristic(data), value);
    if (!d.valid)
        return;
    using f = ftmsdata;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const double seconds = lastData.isValid() ? lastData.msecsTo(now) / 1000.0 : 0;
    lastData = now;
    const f::field rate = data == f::RowerData          ? f::StrokeRate
                          : data == f::CrossTrainerData ? f::StepPerMinute
                                                        : f::InstantaneousCadence;
    if (d.fields.has(rate))
        cadenceRpm = uint8_t(qBound(0.0, d.fields.value(rate), 255.0));
    if (d.fields.has(f::InstantaneousSpeed))
        speedKmh = d.fields.value(f::InstantaneousSpeed);
    else if (d.fields.has(f::InstantaneousPace) && d.fields.value(f::InstantaneousPace) > 0)
        speedKmh = 500.0 / d.fields.value(f::InstantaneousPace) * 3.6;
    if (d.fields.has(f::ResistanceLevel))
        resistanceLevel = int8_t(qBound(-128.0, std::round(d.fields.value(f::ResistanceLevel)), 127.0));
    if (d.fields.has(f::InstantaneousPower))
        power = uint16_t(qBound(0.0, d.fields.value(f::InstantaneousPower), 65535.0));
    if (d.fields.has(f::TotalDistance))
        distanceKm = d.fields.value(f::TotalDistance) / 1000.0;
    if (d.fields.has(f::TotalEnergy))
        caloriesKcal = d.fields.value(f::TotalEnergy);
    if (d.fields.has(f::HeartRate))
        heartBpm = uint8_t(d.fields.value(f::HeartRate));
    if (d.fields.has(f::ElapsedTime))
        elapsedSeconds = d.fields.value(f::ElapsedTime);
    // A turn completed in the interval moves the crank's event on, in 1/1024 s.
    const double before = std::floor(turns);
    turns += cadenceRpm * seconds / 60.0;
    if (std::floor(turns) > before) {
        crankRevolutions = std::fmod(std::floor(turns), 65536.0);
        crankEventTime = uint16_t(quint64(now.toMSecsSinceEpoch() * 1024 / 1000) & 0xffff);
    }
    logValues({{"Current Speed: ", speedKmh},
               {"Current Cadence: ", cadenceRpm},
               {"Current Resistance: ", resistanceLevel},
               {"Current Watt: ", power},
               {"Current Distance: ", distanceKm},
               {"Current Heart: ", heartBpm}});
}
