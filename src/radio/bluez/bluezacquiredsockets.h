#pragma once

#include <QBluetoothUuid>
#include <QByteArray>
#include <QHash>

#include <functional>

class QDBusUnixFileDescriptor;
class QObject;
class QSocketNotifier;

// The sockets bluetoothd acquired from a service for one purpose, one per characteristic: its
// notifications (AcquireNotify) or its writes without response (AcquireWrite). Each is a pair of
// datagram sockets, one datagram per value; bluetoothd holds the other end and closes it when it
// lets go.
class bluezacquiredsockets
{
public:
    // The sockets are watched in `context`'s thread, and not after it is gone.
    explicit bluezacquiredsockets(QObject *context);
    ~bluezacquiredsockets();
    bluezacquiredsockets(const bluezacquiredsockets &) = delete;
    bluezacquiredsockets &operator=(const bluezacquiredsockets &) = delete;

    // A new pair for the characteristic, in place of an earlier one: ours watched by `readable`,
    // bluetoothd's end in `theirs`. False, with the system's reason in `why`, when none can be
    // made.
    bool acquire(const QBluetoothUuid &characteristic, const std::function<void()> &readable,
                 QDBusUnixFileDescriptor *theirs, QString *why);
    bool holds(const QBluetoothUuid &characteristic) const { return m_sockets.contains(characteristic); }
    void release(const QBluetoothUuid &characteristic);
    void releaseAll();

    enum class outcome {
        none,   // no socket for the characteristic
        done,   // sent, or a datagram received
        closed, // bluetoothd closed its end: the socket is released
        empty,  // nothing waiting to be received
    };
    // One datagram. A full socket (bluetoothd far behind) loses it as a congested link would.
    outcome send(const QBluetoothUuid &characteristic, const QByteArray &datagram);
    // The next datagram waiting.
    outcome receive(const QBluetoothUuid &characteristic, QByteArray *datagram);

private:
    struct acquiredsocket
    {
        int fd = -1;
        QSocketNotifier *notifier = nullptr;
    };
    QObject *m_context;
    QHash<QBluetoothUuid, acquiredsocket> m_sockets;
};
