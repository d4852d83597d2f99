#include "cyclingsensor.h"

#include "blelink.h"
#include "controlpoint.h"
#include "session.h"
#include "sharedrelay.h"
#include "virtualbike.h"

#include <cmath>

namespace {
// Standing still once no turn came for this long.
constexpr int stillMs = 3000;
} // namespace

cyclingsensor::cyclingsensor(kind k, bool noHeartService) : sensor(k), noHeartService(noHeartService)
{
    const quint16 service = k == Power ? cyclingdata::CyclingPowerService : cyclingdata::CscService;
    const quint16 measurement = k == Power ? cyclingdata::CyclingPowerMeasurement : cyclingdata::CscMeasurement;
    blelink::description d(QBluetoothUuid(service), QBluetoothUuid(), {QBluetoothUuid(measurement)},
                           QStringLiteral("cyclingsensor::error"), QStringLiteral("cyclingsensor::errorService"));
    d.characteristicsMissing = QStringLiteral("no measurement on ");
    link = new blelink(this, d);
    connect(link, &blelink::discovered, this, [this] {
        // No resistance to write: the relay's requests stay with the driver, which logs them.
        virtualDevice = sharedrelay::of(carried()).share(this, true, this->noHeartService, 4, 1, true);
    });
    connect(link, &blelink::notifiedBy, this, &cyclingsensor::measured);
    startTicks(200, &cyclingsensor::update);
}

bool cyclingsensor::connected()
{
    return link->connected();
}

bool cyclingsensor::takesRequest(quint8 op) const
{
    return op == controlpoint::RequestControl || op == controlpoint::Reset || op == controlpoint::StartOrResume ||
           op == controlpoint::StopOrPause;
}

void cyclingsensor::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    announce(device);
    link->open(device);
}

void cyclingsensor::update()
{
    if (link->dropped() || !link->usable())
        return;
    link->takeSubscription();
    int8_t level = 0;
    if (takeRequestedResistance(level))
        emit debug(QStringLiteral("a sensor takes no resistance ") + QString::number(level));
    takeRequest(startRequested, QStringLiteral("starting..."));
    takeRequest(stopRequested, QStringLiteral("stopping..."));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (crankMoved.isValid() && crankMoved.msecsTo(now) > stillMs)
        cadenceRpm = 0;
    if (wheelMoved.isValid() && wheelMoved.msecsTo(now) > stillMs && sensor == Cadence)
        speedKmh = 0;
}

void cyclingsensor::measured(const QBluetoothUuid &characteristic, const QByteArray &value)
{
    const cyclingdata::measurement m =
        sensor == Power ? cyclingdata::decodePower(value) : cyclingdata::decodeCsc(value);
    if (!m.valid) {
        emit debug(QStringLiteral("not a measurement ") + QString::fromLatin1(value.toHex(' ')));
        return;
    }
    Q_UNUSED(characteristic)
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const double seconds = lastMeasure.isValid() ? lastMeasure.msecsTo(now) / 1000.0 : 0;
    lastMeasure = now;
    if (m.power)
        power = uint16_t(qMax(0, *m.power));
    if (m.crank) {
        if (lastCrank) {
            if (std::optional<double> rpm = cyclingdata::rate(*lastCrank, *m.crank, 16, 1024)) {
                cadenceRpm = uint8_t(qBound(0.0, std::round(*rpm), 255.0));
                crankMoved = now;
            }
        }
        lastCrank = m.crank;
        crankRevolutions = m.crank->count;
        crankEventTime = m.crank->eventTime;
    }
    if (m.wheel) {
        // A power sensor stamps its wheel in 1/2048 s, a speed sensor in 1/1024 s.
        if (lastWheel) {
            if (std::optional<double> rpm =
                    cyclingdata::rate(*lastWheel, *m.wheel, 32, sensor == Power ? 2048 : 1024)) {
                speedKmh = *rpm * cyclingdata::wheelCircumference * 60.0 / 1000.0;
                wheelMoved = now;
            }
        }
        lastWheel = m.wheel;
    } else {
        speedKmh = cyclingdata::speedFromPower(power);
    }
    if (speedKmh > 0)
        elapsedSeconds += seconds;
    distanceKm += speedKmh * seconds / 3600.0;
    // Energy spent at a cyclist's efficiency of about a quarter: 1 kJ of work is about 1 kcal eaten.
    caloriesKcal += power * seconds / 1000.0;
    logValues({{"Current Speed: ", speedKmh},
               {"Current Cadence: ", cadenceRpm},
               {"Current Watt: ", power},
               {"Current Distance: ", distanceKm}});
}
