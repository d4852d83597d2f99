#include "powerprofile.h"

#include "bike.h"
#include "controlpoint.h"
#include "cyclingpower.h"
#include "pacerelay.h"

#include <cmath>

QLowEnergyServiceData powerprofile::service() const
{
    return published(cyclingpower::service());
}

bool powerprofile::publish(pacerelay &relay)
{
    bike *b = qobject_cast<bike *>(machine());
    int watts = 0;
    if (b) {
        // The time is the one of the last whole revolution, as the count is of whole ones: a
        // computer divides one by the other, and the time of the reading would be up to a
        // revolution late. It stands until the next revolution.
        const double revolutions = b->currentCrankRevolutions();
        const double whole = std::isfinite(revolutions) ? std::trunc(revolutions) : 0.0;
        if (whole != heldRevolutions || !held) {
            const int rpm = b->currentCadence();
            const double late = rpm > 0 ? (revolutions - whole) * 60.0 / rpm * 1024.0 : 0.0;
            heldEventTime = quint16(b->lastCrankEventTime() - quint16(std::lround(late)));
            heldRevolutions = whole;
            held = true;
        }
        watts = power().corrected(b->watts(), b->currentResistance());
    }
    return relay.send(this, cyclingpower::CyclingPowerMeasurement,
                      cyclingpower::measurement(watts, heldRevolutions, heldEventTime));
}

void powerprofile::written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value)
{
    relay.log(QStringLiteral("characteristicChanged ") + QString::number(characteristic.uuid().toUInt16()) +
              QStringLiteral(" ") + QString::fromLatin1(value.toHex(' ')));
    if (characteristic.uuid().toUInt16() != cyclingpower::CyclingPowerControlPoint)
        return;
    if (value.isEmpty()) {
        relay.log(QStringLiteral("virtualbike empty cycling power control point write ignored"));
        return;
    }
    // The standard has no "not permitted" here: a central kept off answers Operation Failed.
    const QByteArray answer = writerRefused(relay, QStringLiteral("virtualbike"), value)
                                  ? cyclingpower::response(quint8(value.at(0)), controlpoint::OperationFailed)
                                  : cyclingpower::answer(value);
    relay.log(QStringLiteral("virtualbike cycling power answer ") + QString::fromLatin1(answer.toHex(' ')));
    relay.reply(this, cyclingpower::CyclingPowerControlPoint, answer);
}
