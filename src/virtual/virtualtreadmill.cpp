#include "virtualtreadmill.h"

#include "heartprofile.h"
#include "runningprofile.h"
#include "treadmillprofile.h"

virtualtreadmill::virtualtreadmill(treadmill *t, bool noHeartService, pacerelay *relay, const bridgeoptions &options)
    : relaydevice(relay, options), treadMill(t)
{
    QList<relayprofile *> units{new treadmillprofile(t, relaydevice::completeProfile(options), options)};
    if (!noHeartService)
        units << new heartprofile(t, options);
    // Last: the services before it keep their handles.
    if (relaydevice::runningSpeedService(options))
        units << new runningprofile(t, options);
    start({QStringLiteral("virtualtreadmill"), QStringLiteral("virtualtreadmill reconnect"),
           QStringLiteral("virtualtreadmill advertising again"), QStringLiteral("virtualtreadmill connection error"),
           QString(), QStringLiteral("virtualtreadmill error!"), false},
          units);
}

void virtualtreadmill::setTreadmill(treadmill *t)
{
    treadMill = t;
    attach(t);
    emit debug(t ? QStringLiteral("virtualtreadmill treadmill attached")
                 : QStringLiteral("virtualtreadmill treadmill detached"));
}
