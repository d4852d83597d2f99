#include "relayprofile.h"

#include "fitnessprofile.h"
#include "pacerelay.h"

relayprofile::~relayprofile() = default;

QList<QBluetoothUuid> relayprofile::advertised() const
{
    return {service().uuid()};
}

QLowEnergyServiceData relayprofile::published(const QLowEnergyServiceData &service) const
{
    return pairedWrites ? fitnessprofile::pairedWrites(service) : service;
}

void relayprofile::written(pacerelay &, const gattcharacteristic &, const QByteArray &)
{}

void relayprofile::centralDeparted(pacerelay &, const QBluetoothAddress &)
{}

void relayprofile::controlReleased(pacerelay &relay, const QBluetoothAddress &central)
{
    relay.sendToOthers(central, this, fitnessprofile::FitnessMachineStatus,
                       QByteArray(1, char(ftmscontrol::ControlPermissionLost)));
}

void relayprofile::sendOutcome(pacerelay &relay, const ftmscontrol::outcome &o)
{
    if (o.result)
        relay.reply(this, fitnessprofile::FitnessMachineControlPoint, o.response());
    for (const QByteArray &status : o.statuses)
        relay.send(this, fitnessprofile::FitnessMachineStatus, status);
    if (!o.trainingStatus.isEmpty())
        relay.send(this, fitnessprofile::TrainingStatus, o.trainingStatus);
    if (o.released)
        controlReleased(relay, relay.writer());
}

bool relayprofile::writerRefused(pacerelay &relay, const QString &name, const QByteArray &value)
{
    const QBluetoothAddress writer = relay.writer();
    if (relay.allowedCentrals().allows(writer))
        return false;
    const QString who = writer.isNull()
                            ? QStringLiteral("the stack did not name the central")
                            : QStringLiteral("central ") + writer.toString() + QStringLiteral(" not on the allow-list");
    relay.log(name + QStringLiteral(" control point write refused, ") + who + QStringLiteral(": ") +
              QString::fromLatin1(value.toHex(' ')));
    return true;
}

void relayprofile::reportMotion(pacerelay &relay, ftmscontrol &control, bool moving, const QString &name)
{
    const ftmscontrol::outcome o = control.observed(moving);
    if (o.what == ftmscontrol::outcome::None)
        return;
    relay.log(name + (o.what == ftmscontrol::outcome::Start ? QStringLiteral(" started on the machine")
                                                            : QStringLiteral(" stopped on the machine")));
    sendOutcome(relay, o);
}
