#include "cadenceprofile.h"

#include "bike.h"
#include "controlpoint.h"
#include "fitnessdata.h"
#include "fitnessprofile.h"
#include "pacerelay.h"

QLowEnergyServiceData cadenceprofile::service() const
{
    return published(fitnessprofile::cadenceService());
}

bool cadenceprofile::publish(pacerelay &relay)
{
    bike *b = qobject_cast<bike *>(machine());
    if (b) {
        heldRevolutions = b->currentCrankRevolutions();
        heldEventTime = b->lastCrankEventTime();
    } else {
        relay.log(QStringLiteral("virtual bike no bike attached"));
    }
    // Away, the count and its time stand still, which a receiver reads as no cadence.
    return relay.send(this, fitnessprofile::CscMeasurement, fitnessdata::cscMeasurement(heldRevolutions, heldEventTime));
}

void cadenceprofile::written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value)
{
    relay.log(QStringLiteral("characteristicChanged ") + QString::number(characteristic.uuid().toUInt16()) +
              QStringLiteral(" ") + QString::fromLatin1(value.toHex(' ')));
    if (characteristic.uuid().toUInt16() != fitnessprofile::ScControlPoint)
        return;
    // The standard has no "not permitted" here: the complete profile answers Operation Failed.
    const bool refused = writerRefused(relay, QStringLiteral("virtualbike"), value);
    if (!full || value.isEmpty())
        return;
    if (refused)
        relay.reply(this, fitnessprofile::ScControlPoint,
                    controlpoint::scResponse(quint8(value.at(0)), controlpoint::OperationFailed));
    else
        relay.send(this, fitnessprofile::ScControlPoint, controlpoint::scResponse(quint8(value.at(0))));
}
