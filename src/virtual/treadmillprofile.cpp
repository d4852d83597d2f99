#include "treadmillprofile.h"

#include "controlpoint.h"
#include "fitnessdata.h"
#include "fitnessprofile.h"
#include "pacerelay.h"
#include "treadmill.h"

QLowEnergyServiceData treadmillprofile::service() const
{
    return fitnessprofile::treadmillService();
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
        return false;
    }
    return relay.send(this, fitnessprofile::TreadmillData,
                      fitnessdata::treadmillData(t->currentSpeed(), t->currentInclination(), t->currentHeart()));
}

void treadmillprofile::written(pacerelay &relay, const gattcharacteristic &characteristic, const QByteArray &value)
{
    const quint16 uuid = characteristic.uuid().toUInt16();
    relay.log(QStringLiteral("characteristicChanged ") + QString::number(uuid) + QStringLiteral(" ") +
              QString::fromUtf8(value));
    if (uuid != fitnessprofile::FitnessMachineControlPoint)
        return;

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
    switch (r.what) {
    case controlpoint::treadmillrequest::SetSpeed:
        t->changeSpeed(r.speed);
        relay.log(QStringLiteral("new requested speed ") + QString::number(r.speed));
        break;
    case controlpoint::treadmillrequest::SetInclination: {
        // The belt does not go below level.
        const double inclination = r.inclination < 0 ? 0.0 : r.inclination;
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
