#include "domyoswrite.h"

#include "domyosframes.h"

blelink::description domyoswrite::link(const QString &driverName)
{
    blelink::description d;
    d.service = domyosframes::serviceUuid();
    d.write = domyosframes::writeUuid();
    d.notify = {domyosframes::notifyUuid()};
    d.errorLine = driverName + QStringLiteral("::error ");
    d.serviceErrorLine = driverName + QStringLiteral("::errorService ");
    d.serviceMissing = QStringLiteral("Domyos service not found on ");
    d.characteristicsMissing = QStringLiteral("Domyos characteristics not found on ");
    d.unconfirmedTimeout = QStringLiteral(" exit for timeout, write not confirmed");
    d.quietWhenDown = true;
    return d;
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
