#include "domyoswrite.h"

#include "bluetoothdevice.h"
#include "domyosframes.h"
#include "gattwrite.h"

bool domyoswrite::send(bluetoothdevice *owner, lecentral *link, leremoteservice *service, const QByteArray &bytes,
                       const QString &info, bool quiet, bool awaitReply)
{
    if (!gattwrite::usable(owner, link, service))
        return false;
    if (!quiet)
        emit owner->debug(QStringLiteral(" >> ") + domyosframes::hex(bytes) + QStringLiteral(" // ") + info);
    const gattwrite::outcome result =
        gattwrite::run(owner, link, service, domyosframes::writeUuid(), bytes,
                       awaitReply ? gattwrite::await::reply : gattwrite::await::confirmation);
    switch (result) {
    case gattwrite::outcome::done:
    case gattwrite::outcome::failed: // the service's error slot has logged it; the sequence goes on
        return true;
    case gattwrite::outcome::timedOut:
        emit owner->debug(awaitReply ? QStringLiteral(" exit for timeout")
                                     : QStringLiteral(" exit for timeout, write not confirmed"));
        return true;
    case gattwrite::outcome::linkLost:
        break;
    }
    return false;
}

bool domyoswrite::sendFrame(bluetoothdevice *owner, lecentral *link, leremoteservice *service, const QByteArray &frame,
                            const QString &info, bool quiet, bool tailAwaitsReply)
{
    const QList<QByteArray> parts = domyosframes::split(frame);
    for (int i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        if (!send(owner, link, service, parts.at(i), info, quiet, last && tailAwaitsReply))
            return false;
    }
    return true;
}
