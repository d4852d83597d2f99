#pragma once

#include <QByteArray>
#include <QString>

class bluetoothdevice;
class lecentral;
class leremoteservice;

// The write routine both Domyos drivers use: log the frame, write it with response, and wait for
// the machine's next notification (at most 300 ms) or for the write confirmation (at most 2 s).
// Returns false when the link went away; the caller then stops what it was doing at once and
// touches nothing of the link (the driver object itself is still there).
class domyoswrite
{
public:
    static bool send(bluetoothdevice *owner, lecentral *link, leremoteservice *service, const QByteArray &bytes,
                     const QString &info, bool quiet, bool awaitReply);
    // A frame longer than one write: the first 20 bytes wait for the confirmation, the rest as asked.
    static bool sendFrame(bluetoothdevice *owner, lecentral *link, leremoteservice *service, const QByteArray &frame,
                          const QString &info, bool quiet, bool tailAwaitsReply);
};
