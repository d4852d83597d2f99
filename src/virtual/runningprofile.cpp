#include "runningprofile.h"

#include "controlpoint.h"
#include "pacerelay.h"
#include "runningspeed.h"
#include "treadmill.h"

QLowEnergyServiceData runningprofile::service() const
{
    return published(runningspeed::service());
}

bool runningprofile::publish(pacerelay &relay)
{
    treadmill *t = qobject_cast<treadmill *>(machine());
    double speed = 0;
    if (t) {
        const double odometer = t->odometer() * 1000.0;
        if (t != lastSource || odometer < lastOdometer) {
            base = distance - odometer;
            lastSource = t;
        }
        lastOdometer = odometer;
        distance = base + odometer;
        speed = t->currentSpeed();
    }
    // None of the treadmills counts steps: the field, which is not optional, says 0.
    return relay.send(this, runningspeed::RscMeasurement, runningspeed::measurement(speed, 0, distance));
}

void runningprofile::written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value)
{
    const QString bytes = QString::fromLatin1(value.toHex(' '));
    relay.log(QStringLiteral("characteristicChanged ") + QString::number(characteristic.uuid().toUInt16()) +
              QStringLiteral(" ") + bytes);
    if (characteristic.uuid().toUInt16() != runningspeed::ScControlPoint)
        return;
    const runningspeed::request r = runningspeed::decodeRequest(value);
    if (r.what == runningspeed::request::Empty) {
        relay.log(QStringLiteral("virtualtreadmill empty SC control point write ignored"));
        return;
    }
    // The standard has no "not permitted" here: a central kept off answers Operation Failed.
    quint8 result = r.result;
    if (writerRefused(relay, QStringLiteral("virtualtreadmill"), value)) {
        result = controlpoint::OperationFailed;
    } else if (r.what == runningspeed::request::SetDistance) {
        distance = r.cumulative / 10.0;
        base = distance - lastOdometer;
        relay.log(QStringLiteral("virtualtreadmill running distance set to ") + QString::number(distance) +
                  QStringLiteral(" m"));
    }
    const QByteArray answer = runningspeed::response(r.op, result);
    relay.log(QStringLiteral("virtualtreadmill SC answer ") + QString::fromLatin1(answer.toHex(' ')));
    relay.reply(this, runningspeed::ScControlPoint, answer);
}
