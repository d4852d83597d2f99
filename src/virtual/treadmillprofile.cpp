#include "treadmillprofile.h"

#include "controlpoint.h"
#include "fitnessdata.h"
#include "fitnessprofile.h"
#include "pacerelay.h"
#include "treadmill.h"

QLowEnergyServiceData treadmillprofile::service() const
{
    return published(full ? fitnessprofile::fullTreadmillService(limits()) : fitnessprofile::treadmillService());
}

quint16 treadmillprofile::machineType() const
{
    return full ? fitnessprofile::TreadmillType : 0;
}

QList<QBluetoothUuid> treadmillprofile::advertised() const
{
    // The Heart Rate service too, published or not; training applications have long seen it so.
    return {fitnessprofile::uuid(fitnessprofile::FitnessMachineService),
            fitnessprofile::uuid(fitnessprofile::HeartRateService)};
}

treadmill *treadmillprofile::attached() const
{
    return qobject_cast<treadmill *>(machine());
}

bool treadmillprofile::publish(pacerelay &relay)
{
    treadmill *t = attached();
    if (!t) {
        relay.log(QStringLiteral("virtualtreadmill no treadmill attached"));
        // An application goes on from the last values it got: a machine that is away reads as a
        // standing belt, with the workout's time where it was.
        return relay.send(this, fitnessprofile::TreadmillData,
                          full ? fitnessdata::treadmillDataWithTime(0, 0, 0, heldElapsed)
                               : fitnessdata::treadmillData(0, 0, 0));
    }
    heldElapsed = t->elapsedSeconds;
    if (full) {
        const bool sent = relay.send(this, fitnessprofile::TreadmillData,
                                     fitnessdata::treadmillDataWithTime(t->currentSpeed(), t->currentInclination(),
                                                                        t->currentHeart(), t->elapsedSeconds));
        reportMotion(relay, control, t->currentSpeed() > 0, QStringLiteral("virtualtreadmill"));
        return sent;
    }
    return relay.send(this, fitnessprofile::TreadmillData,
                      fitnessdata::treadmillData(t->currentSpeed(), t->currentInclination(), t->currentHeart()));
}

void treadmillprofile::request(pacerelay &relay, const QByteArray &value)
{
    ftmscontrol::outcome o = control.handle(value, relay.writer());
    if (!o.result) {
        relay.log(QStringLiteral("virtualtreadmill empty control point write ignored"));
        return;
    }
    if (o.aboveLimit)
        relay.log(QStringLiteral("virtualtreadmill request above the user's limit refused ") +
                  QString::fromLatin1(value.toHex(' ')));
    treadmill *t = attached();
    if (!t && o.what != ftmscontrol::outcome::None && o.what != ftmscontrol::outcome::Reset) {
        relay.log(QStringLiteral("virtualtreadmill no treadmill attached, request dropped ") +
                  QString::fromLatin1(value.toHex(' ')));
        ftmscontrol::failed(o);
    } else if (t && o.result == controlpoint::Success && !t->takesRequest(o.op)) {
        relay.log(QStringLiteral("virtualtreadmill the machine does not take ") + controlpoint::opcodeName(o.op));
        ftmscontrol::notTaken(o);
    } else {
        switch (o.what) {
        case ftmscontrol::outcome::SetSpeed:
            t->changeSpeed(o.speed);
            relay.log(QStringLiteral("new requested speed ") + QString::number(o.speed));
            break;
        case ftmscontrol::outcome::SetInclination:
            t->changeInclination(o.inclination);
            relay.log(QStringLiteral("new requested incline ") + QString::number(o.inclination));
            break;
        case ftmscontrol::outcome::Start:
            t->start();
            relay.log(QStringLiteral("request to start"));
            break;
        case ftmscontrol::outcome::Stop:
        case ftmscontrol::outcome::Pause:
            // The belt has no pause of its own: it stops, and Start or Resume starts it again.
            t->stop();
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
    relay.log(QStringLiteral("virtualtreadmill answer ") + QString::fromLatin1(o.response().toHex(' ')));
    sendOutcome(relay, o);
}

void treadmillprofile::written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value)
{
    const quint16 uuid = characteristic.uuid().toUInt16();
    relay.log(QStringLiteral("characteristicChanged ") + QString::number(uuid) + QStringLiteral(" ") +
              QString::fromUtf8(value));
    if (uuid != fitnessprofile::FitnessMachineControlPoint)
        return;
    if (writerRefused(relay, QStringLiteral("virtualtreadmill"), value)) {
        // The default control point never answers, so only the complete profile says why.
        const controlpoint::request r = controlpoint::decode(value);
        if (full && r.status != controlpoint::request::Empty)
            relay.reply(this, fitnessprofile::FitnessMachineControlPoint,
                        controlpoint::response(r.op, ftmscontrol::ControlNotPermitted));
        return;
    }
    if (full) {
        request(relay, value);
        return;
    }

    const controlpoint::treadmillrequest r = controlpoint::decodeTreadmill(value);
    switch (r.what) {
    case controlpoint::treadmillrequest::Empty:
        relay.log(QStringLiteral("virtualtreadmill empty control point write ignored"));
        return;
    case controlpoint::treadmillrequest::TooShort:
        relay.log(QStringLiteral("virtualtreadmill short control point write ignored ") +
                  QString::fromLatin1(value.toHex(' ')));
        return;
    case controlpoint::treadmillrequest::Ignored:
        return;
    default:
        break;
    }
    treadmill *t = attached();
    if (!t) {
        relay.log(QStringLiteral("virtualtreadmill no treadmill attached, request dropped ") +
                  QString::fromLatin1(value.toHex(' ')));
        return;
    }
    QString held;
    switch (r.what) {
    case controlpoint::treadmillrequest::SetSpeed: {
        const double speed = limits().speed(r.speed, held);
        if (!held.isEmpty())
            relay.log(QStringLiteral("virtualtreadmill requested ") + held);
        t->changeSpeed(speed);
        relay.log(QStringLiteral("new requested speed ") + QString::number(speed));
        break;
    }
    case controlpoint::treadmillrequest::SetInclination: {
        // The belt does not go below level.
        const double inclination = limits().incline(r.inclination < 0 ? 0.0 : r.inclination, held);
        if (!held.isEmpty())
            relay.log(QStringLiteral("virtualtreadmill requested ") + held);
        t->changeInclination(inclination);
        relay.log(QStringLiteral("new requested incline ") + QString::number(inclination));
        break;
    }
    case controlpoint::treadmillrequest::Start:
        t->start();
        relay.log(QStringLiteral("request to start"));
        break;
    case controlpoint::treadmillrequest::Stop:
        t->stop();
        relay.log(QStringLiteral("request to stop"));
        break;
    default:
        break;
    }
}
