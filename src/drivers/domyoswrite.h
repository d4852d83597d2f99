#pragma once

#include "blelink.h"
#include "domyosframes.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class bluetoothdevice;

// The link and the write routine both Domyos drivers use: log the frame, write it with response,
// and wait for the machine's next notification (at most 300 ms) or for the write confirmation (at
// most 2 s). Returns false when the link went away; the caller then stops what it was doing at
// once and touches nothing of the link (the driver object itself is still there).
class domyoswrite
{
public:
    // The Domyos service as the driver named so in its error lines reaches it.
    static blelink::description link(const QString &driverName, devicefamily family);

    // A status frame's values; its console key becomes the driver's request, the fan keys only
    // where fan.
    static domyosstatus takeStatus(bluetoothdevice *driver, const QByteArray &frame, bool fan);
    // The frames every console takes first, each waiting for the console's answer.
    static bool sendStartup(blelink *link);
    static bool send(blelink *link, const QByteArray &bytes, const QString &info, bool quiet, bool awaitReply);
    // A frame longer than one write: the first 20 bytes wait for the confirmation, the rest as asked.
    static bool sendFrame(blelink *link, const QByteArray &frame, const QString &info, bool quiet,
                          bool tailAwaitsReply);
};
