#include "ftmsclient.h"

#include "blelink.h"
#include "bluetoothdevice.h"
#include "controlpoint.h"

namespace {
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

QString rangeText(const ftmsfeature::range &r)
{
    return QString::number(r.minimum) + QStringLiteral("..") + QString::number(r.maximum) + QStringLiteral(" by ") +
           QString::number(r.increment);
}
} // namespace

ftmsclient::ftmsclient(bluetoothdevice *owner, blelink *link) : QObject(link), owner(owner), link(link)
{}

void ftmsclient::log(const QString &line)
{
    emit owner->debug(line);
}

void ftmsclient::discovered()
{
    const QByteArray value = link->characteristic(QBluetoothUuid(quint16(Feature))).value();
    feature = ftmsfeature::decode(value);
    log(QStringLiteral("ftms features ") + hex(value));
    const struct
    {
        quint16 uuid;
        bool isSigned;
        ftmsfeature::range *into;
        const char *name;
    } ranges[] = {{SpeedRange, false, &speedRange, "speed"},
                  {InclinationRange, true, &inclinationRange, "inclination"},
                  {ResistanceRange, true, &resistanceRange, "resistance"},
                  {PowerRange, true, &powerRange, "power"}};
    for (const auto &r : ranges) {
        *r.into = ftmsfeature::decodeRange(link->characteristic(QBluetoothUuid(r.uuid)).value(), r.isSigned);
        if (r.into->valid)
            log(QStringLiteral("ftms ") + QLatin1String(r.name) + QStringLiteral(" range ") + rangeText(*r.into));
    }
}

bool ftmsclient::takes(quint8 op) const
{
    if (!feature.valid)
        return true;
    switch (op) {
    case controlpoint::SetTargetSpeed:
        return feature.hasTarget(ftmsfeature::SpeedTarget);
    case controlpoint::SetTargetInclination:
        return feature.hasTarget(ftmsfeature::InclinationTarget);
    case controlpoint::SetTargetResistanceLevel:
        return feature.hasTarget(ftmsfeature::ResistanceTarget);
    case ftmsfeature::SetTargetPowerOp:
        return feature.hasTarget(ftmsfeature::PowerTarget);
    case controlpoint::SetIndoorBikeSimulationParameters:
        return feature.hasTarget(ftmsfeature::IndoorBikeSimulation);
    default:
        return true;
    }
}

void ftmsclient::request(const QByteArray &write, const QString &what)
{
    queue << qMakePair(write, what);
}

gattwrite::outcome ftmsclient::tick()
{
    if (queue.isEmpty())
        return gattwrite::outcome::done;
    if (!controlled) {
        if (asking)
            return gattwrite::outcome::done;
        asking = true;
        return link->send(controlpoint::requestControl(), gattwrite::await::confirmation,
                          QStringLiteral("request control"), false);
    }
    while (!queue.isEmpty()) {
        lastSent = queue.takeFirst();
        const gattwrite::outcome sent =
            link->send(lastSent.first, gattwrite::await::confirmation, lastSent.second, false);
        if (sent == gattwrite::outcome::linkLost)
            return sent;
    }
    return gattwrite::outcome::done;
}

bool ftmsclient::take(const QBluetoothUuid &characteristic, const QByteArray &value)
{
    if (characteristic == QBluetoothUuid(quint16(ControlPoint))) {
        const controlpoint::responseinfo r = controlpoint::decodeResponse(value);
        if (!r.valid) {
            log(QStringLiteral("ftms control point: not an answer ") + hex(value));
            return true;
        }
        ++answerCount;
        log(QStringLiteral("ftms answer to ") + controlpoint::opcodeName(r.requestOp) + QStringLiteral(": ") +
            ftmsfeature::resultName(r.result));
        if (r.requestOp == controlpoint::RequestControl) {
            asking = false;
            controlled = r.result == ftmsfeature::Success;
        } else if (r.result == ftmsfeature::ControlNotPermitted) {
            // The machine no longer counts us in control: ask again and send the request again.
            controlled = false;
            if (!lastSent.first.isEmpty() && quint8(lastSent.first.at(0)) == r.requestOp)
                queue.prepend(lastSent);
        } else if (r.requestOp == controlpoint::Reset && r.result == ftmsfeature::Success) {
            controlled = false;
        }
        emit answered(r.requestOp, r.result);
        return true;
    }
    if (characteristic == QBluetoothUuid(quint16(MachineStatus))) {
        if (value.isEmpty())
            return true;
        const quint8 op = quint8(value.at(0));
        log(QStringLiteral("ftms machine status: ") + ftmsfeature::statusName(op) + QStringLiteral(" ") +
            hex(value.mid(1)));
        if (op == ftmsfeature::ControlPermissionLost || op == ftmsfeature::StatusReset)
            controlled = false;
        emit status(op, value.mid(1));
        return true;
    }
    if (characteristic == QBluetoothUuid(quint16(TrainingStatus))) {
        log(QStringLiteral("ftms training status ") + hex(value));
        return true;
    }
    return false;
}
