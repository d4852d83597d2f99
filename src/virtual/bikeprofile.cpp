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
} // namespace

QLowEnergyServiceData bikeprofile::service() const
{
    return fitnessprofile::bikeService();
}

bool bikeprofile::publish(pacerelay &relay)
{
    bike *b = qobject_cast<bike *>(machine());
    if (!b) {
        relay.log(QStringLiteral("virtual bike no bike attached"));
        return false;
    }
    return relay.send(this, fitnessprofile::IndoorBikeData,
                      fitnessdata::indoorBikeData(b->currentSpeed(), b->currentCadence(), b->currentResistance(),
                                                  b->watts(), b->currentHeart()));
}

void bikeprofile::written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value)
{
    const quint16 uuid = characteristic.uuid().toUInt16();
    relay.log(QStringLiteral("characteristicChanged ") + QString::number(uuid) + QStringLiteral(" ") + hex(value));
    if (uuid != fitnessprofile::FitnessMachineControlPoint)
        return;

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
    case controlpoint::bikerequest::SetResistance:
        if (!b) {
            relay.log(QStringLiteral("virtualbike no bike attached, request dropped ") + hex(value));
            result = controlpoint::OperationFailed;
            break;
        }
        b->changeResistance(qint8(r.level));
        relay.log(QStringLiteral("new requested resistance ") + QString::number(r.level));
        break;
    case controlpoint::bikerequest::Simulation:
        relay.log(QStringLiteral("indoor bike simulation parameters"));
        if (!b) {
            relay.log(QStringLiteral("virtualbike no bike attached, request dropped ") + hex(value));
            result = controlpoint::OperationFailed;
            break;
        }
        b->changeResistance(controlpoint::resistanceForGrade(r.grade, gain, offset));
        break;
    case controlpoint::bikerequest::Invalid:
        relay.log(QStringLiteral("invalid parameter"));
        break;
    default:
        relay.log(QStringLiteral("not supported"));
        break;
    }
    relay.send(this, fitnessprofile::FitnessMachineControlPoint, controlpoint::response(r.op, result));
}
