#pragma once

#include <QBluetoothUuid>
#include <QByteArray>

class bluetoothdevice;
class lecentral;
class leremoteservice;

// Writes one frame to a machine and waits in a nested event loop for what the protocol expects
// next. Every wait ends: on the awaited signal, on its time limit, or at once when the link goes
// down, also when the stack answers inside the write call itself. The driver stays alive until
// its outermost wait has returned, so code after a wait never runs in a deleted object; it only
// has to stop when the link is gone.
class gattwrite
{
public:
    enum class await { confirmation, reply };
    enum class outcome { done, timedOut, failed, linkLost };

    static constexpr int replyTimeoutMs = 300;
    static constexpr int confirmationTimeoutMs = 2000;

    static outcome run(bluetoothdevice *owner, lecentral *link, leremoteservice *service,
                       const QBluetoothUuid &characteristic, const QByteArray &bytes, await what,
                       int timeoutMs = -1);

    // Whether the link can carry a write at all.
    static bool usable(bluetoothdevice *owner, lecentral *link, leremoteservice *service);
};
