#include "virtualtreadmill.h"

#include "heartprofile.h"
#include "treadmillprofile.h"

virtualtreadmill::virtualtreadmill(treadmill *t, bool noHeartService, pacerelay *relay)
    : relaydevice(relay), treadMill(t)
{
    QList<relayprofile *> units{new treadmillprofile(t, relaydevice::completeProfile())};
    if (!noHeartService)
        units << new heartprofile(t);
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
