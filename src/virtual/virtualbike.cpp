#include "virtualbike.h"

#include "bikeprofile.h"
#include "cadenceprofile.h"
#include "heartprofile.h"
#include "powerprofile.h"

#include <QSettings>

virtualbike::virtualbike(bike *b, bool noWriteResistance, bool noHeartService, unsigned char bikeResistanceOffset,
                         unsigned char bikeResistanceGain, pacerelay *relay, const bridgeoptions &options)
    : relaydevice(relay, options), Bike(b)
{
    Q_UNUSED(noWriteResistance)
    // Fixed for the object's life; the settings page says a change needs a restart.
    cadenceSensorMode = QSettings().value(QStringLiteral("bike_cadence_sensor"), false).toBool();

    QList<relayprofile *> units;
    if (cadenceSensorMode)
        units << new cadenceprofile(b, relaydevice::completeProfile(options), options);
    else
        units << new bikeprofile(b, bikeResistanceOffset, bikeResistanceGain, relaydevice::completeProfile(options),
                                 options);
    if (!noHeartService)
        units << new heartprofile(b, options);
    // Last: the services before it keep their handles.
    if (relaydevice::cyclingPowerService(options))
        units << new powerprofile(b, options);
    start({QStringLiteral("virtualbike"), QStringLiteral("virtualbike::reconnect"),
           QStringLiteral("virtualbike::reconnect"), QStringLiteral("virtual bike not connected"),
           QStringLiteral("virtual bike connected"), QStringLiteral("virtual bike error!"), true},
          units);
}

void virtualbike::setBike(bike *b)
{
    Bike = b;
    attach(b);
    emit debug(b ? QStringLiteral("virtualbike bike attached") : QStringLiteral("virtualbike bike detached"));
}

void virtualbike::writeCharacteristic(lelocalservice *service, const gattcharacteristic &characteristic,
                                      const QByteArray &value)
{
    if (relay)
        relay->writeCharacteristic(service, characteristic, value);
}
