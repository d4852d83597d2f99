#include "domyoswrite.h"

#include "bluetoothdevice.h"
#include "domyosframes.h"
#include "families.h"

blelink::description domyoswrite::link(const QString &driverName, devicefamily family)
{
    blelink::description d(domyosframes::serviceUuid(), domyosframes::writeUuid(), {domyosframes::notifyUuid()},
                           driverName + QStringLiteral("::error "), driverName + QStringLiteral("::errorService "));
    d.serviceMissing = QStringLiteral("Domyos service not found on ");
    d.characteristicsMissing = QStringLiteral("Domyos characteristics not found on ");
    d.machines = familyRule(family);
    d.unconfirmedTimeout = QStringLiteral(" exit for timeout, write not confirmed");
    d.quietWhenDown = true;
    return d;
}

domyosstatus domyoswrite::takeStatus(bluetoothdevice *driver, const QByteArray &frame, bool fan)
{
    domyosstatus s;
    domyosframes::decodeStatus(frame, s);
    switch (s.key) {
    case domyosframes::keyStart:
        emit driver->debug(QStringLiteral("start button pressed!"));
        driver->startRequested = true;
        break;
    case domyosframes::keyStop:
        emit driver->debug(QStringLiteral("stop button pressed!"));
        driver->stopRequested = true;
        break;
    case domyosframes::keyFanDown:
        if (fan) {
            emit driver->debug(QStringLiteral("decrease speed fan pressed!"));
            driver->fanDownRequested = true;
        }
        break;
    case domyosframes::keyFanUp:
        if (fan) {
            emit driver->debug(QStringLiteral("increase speed fan pressed!"));
            driver->fanUpRequested = true;
        }
        break;
    default:
        break;
    }
    return s;
}

bool domyoswrite::sendStartup(blelink *link)
{
    return link->sendAll({domyosframes::initData1(), domyosframes::initData2(), domyosframes::initDataStart(),
                          domyosframes::initDataStart2(), domyosframes::initDataStart3(),
                          domyosframes::initDataStart4(), domyosframes::initDataStart5()},
                         gattwrite::await::reply, QStringLiteral("init"));
}

bool domyoswrite::send(blelink *link, const QByteArray &bytes, const QString &info, bool quiet, bool awaitReply)
{
    // A failed write has been logged by the service's error line; the sequence goes on.
    return link->send(bytes, awaitReply ? gattwrite::await::reply : gattwrite::await::confirmation, info, quiet) !=
           gattwrite::outcome::linkLost;
}

bool domyoswrite::sendFrame(blelink *link, const QByteArray &frame, const QString &info, bool quiet,
                            bool tailAwaitsReply)
{
    const QList<QByteArray> parts = domyosframes::split(frame);
    for (int i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        if (!send(link, parts.at(i), info, quiet, last && tailAwaitsReply))
            return false;
    }
    return true;
}
