#include "bikeprofile.h"

#include "bike.h"
#include "controlpoint.h"
#include "fitnessdata.h"
#include "fitnessprofile.h"
#include "pacerelay.h"

namespace {
QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}

// A level held to the user's limit, said in the log when it was.
qint8 limited(pacerelay &relay, const requestlimits &limits, int level)
{
    QString held;
    const int kept = limits.resistance(level, held);
    if (!held.isEmpty())
        relay.log(QStringLiteral("virtualbike requested ") + held);
    return qint8(kept);
}
} // namespace

QLowEnergyServiceData bikeprofile::service() const
{
    return published(full ? fitnessprofile::fullBikeService(limits()) : fitnessprofile::bikeService());
}

quint16 bikeprofile::machineType() const
{
    return full ? fitnessprofile::IndoorBikeType : 0;
}

bool bikeprofile::publish(pacerelay &relay)
{
    bike *b = qobject_cast<bike *>(machine());
    if (!b) {
        relay.log(QStringLiteral("virtual bike no bike attached"));
        // An application goes on from the last values it got: a bike that is away reads as one
        // standing still, with the workout's time where it was.
        return relay.send(this, fitnessprofile::IndoorBikeData,
                          full ? fitnessdata::indoorBikeDataWithTime(0, 0, 0, 0, 0, heldElapsed)
                               : fitnessdata::indoorBikeData(0, 0, 0, 0, 0));
    }
    heldElapsed = b->elapsedSeconds;
    if (full) {
        const bool sent = relay.send(
            this, fitnessprofile::IndoorBikeData,
            fitnessdata::indoorBikeDataWithTime(b->currentSpeed(), b->currentCadence(), b->currentResistance(),
                                                power().corrected(b->watts(), b->currentResistance()),
                                                b->currentHeart(), b->elapsedSeconds));
        reportMotion(relay, control, b->currentCadence() > 0 || b->currentSpeed() > 0, QStringLiteral("virtualbike"));
        return sent;
    }
    return relay.send(this, fitnessprofile::IndoorBikeData,
                      fitnessdata::indoorBikeData(b->currentSpeed(), b->currentCadence(), b->currentResistance(),
                                                  power().corrected(b->watts(), b->currentResistance()),
                                                  b->currentHeart()));
}

void bikeprofile::written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value)
{
    const quint16 uuid = characteristic.uuid().toUInt16();
    relay.log(QStringLiteral("characteristicChanged ") + QString::number(uuid) + QStringLiteral(" ") + hex(value));
    if (uuid != fitnessprofile::FitnessMachineControlPoint)
        return;
    if (writerRefused(relay, QStringLiteral("virtualbike"), value)) {
        // Both profiles answer every request here; left unanswered, an application would wait
        // for its indication and try again.
        const controlpoint::request r = controlpoint::decode(value);
        if (r.status != controlpoint::request::Empty)
            relay.reply(this, fitnessprofile::FitnessMachineControlPoint,
                        controlpoint::response(r.op, ftmscontrol::ControlNotPermitted));
        return;
    }
    if (full) {
        request(relay, value);
        return;
    }

    const controlpoint::bikerequest r = controlpoint::decodeBike(value);
    if (r.what == controlpoint::bikerequest::Empty) {
        relay.log(QStringLiteral("virtualbike empty control point write ignored"));
        return;
    }
    bike *b = qobject_cast<bike *>(machine());
    quint8 result = r.result;
    switch (r.what) {
    case controlpoint::bikerequest::RequestControl:
        relay.log(QStringLiteral("control requested"));
        break;
    case controlpoint::bikerequest::Reset:
        relay.log(QStringLiteral("reset requested"));
        break;
    case controlpoint::bikerequest::Start:
        relay.log(QStringLiteral("start simulation!"));
        break;
    case controlpoint::bikerequest::SetResistance: {
        if (!b) {
            relay.log(QStringLiteral("virtualbike no bike attached, request dropped ") + hex(value));
            result = controlpoint::OperationFailed;
            break;
        }
        const qint8 level = limited(relay, limits(), r.level);
        b->changeResistance(level);
        relay.log(QStringLiteral("new requested resistance ") + QString::number(level));
        break;
    }
    case controlpoint::bikerequest::Simulation:
        relay.log(QStringLiteral("indoor bike simulation parameters"));
        if (!b) {
            relay.log(QStringLiteral("virtualbike no bike attached, request dropped ") + hex(value));
            result = controlpoint::OperationFailed;
            break;
        }
        b->changeResistance(limited(relay, limits(), controlpoint::resistanceForGrade(r.grade, gain, offset)));
        break;
    case controlpoint::bikerequest::Invalid:
        relay.log(QStringLiteral("invalid parameter"));
        break;
    default:
        relay.log(QStringLiteral("not supported"));
        break;
    }
    relay.reply(this, fitnessprofile::FitnessMachineControlPoint, controlpoint::response(r.op, result));
}

void bikeprofile::request(pacerelay &relay, const QByteArray &value)
{
    ftmscontrol::outcome o = control.handle(value, relay.writer());
    if (!o.result) {
        relay.log(QStringLiteral("virtualbike empty control point write ignored"));
        return;
    }
    if (o.aboveLimit)
        relay.log(QStringLiteral("virtualbike request above the user's limit refused ") + hex(value));
    bike *b = qobject_cast<bike *>(machine());
    if (!b && o.what != ftmscontrol::outcome::None && o.what != ftmscontrol::outcome::Reset) {
        relay.log(QStringLiteral("virtualbike no bike attached, request dropped ") + hex(value));
        ftmscontrol::failed(o);
    } else if (b && o.result == controlpoint::Success && !b->takesRequest(o.op)) {
        relay.log(QStringLiteral("virtualbike the machine does not take ") + controlpoint::opcodeName(o.op));
        ftmscontrol::notTaken(o);
    } else {
        switch (o.what) {
        case ftmscontrol::outcome::SetResistance:
            b->changeResistance(qint8(o.level));
            relay.log(QStringLiteral("new requested resistance ") + QString::number(o.level));
            break;
        case ftmscontrol::outcome::Simulation:
            relay.log(QStringLiteral("indoor bike simulation parameters"));
            b->changeResistance(limited(relay, limits(), controlpoint::resistanceForGrade(o.grade, gain, offset)));
            break;
        case ftmscontrol::outcome::Start:
            b->start();
            relay.log(QStringLiteral("start simulation!"));
            break;
        case ftmscontrol::outcome::Stop:
        case ftmscontrol::outcome::Pause:
            // The drivers take it as a stop; the flywheel is the rider's.
            b->stop();
            relay.log(o.what == ftmscontrol::outcome::Stop ? QStringLiteral("request to stop")
                                                           : QStringLiteral("request to pause"));
            break;
        case ftmscontrol::outcome::Reset:
            relay.log(QStringLiteral("reset requested"));
            break;
        default:
            break;
        }
    }
    relay.log(QStringLiteral("virtualbike answer ") + hex(o.response()));
    sendOutcome(relay, o);
}
