#include "bluezacquiredsockets.h"

#include <QDBusUnixFileDescriptor>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

bluezacquiredsockets::bluezacquiredsockets(QObject *context) : m_context(context)
{}

bluezacquiredsockets::~bluezacquiredsockets()
{
    releaseAll();
}

bool bluezacquiredsockets::acquire(const QBluetoothUuid &characteristic, const std::function<void()> &readable,
                                   QDBusUnixFileDescriptor *theirs, QString *why)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) < 0) {
        *why = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    release(characteristic);
    acquiredsocket acquired;
    acquired.fd = fds[0];
    acquired.notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, m_context);
    QObject::connect(acquired.notifier, &QSocketNotifier::activated, m_context, readable);
    m_sockets.insert(characteristic, acquired);
    // The descriptor holds its own copy.
    *theirs = QDBusUnixFileDescriptor(fds[1]);
    ::close(fds[1]);
    return true;
}

void bluezacquiredsockets::release(const QBluetoothUuid &characteristic)
{
    const auto acquired = m_sockets.find(characteristic);
    if (acquired == m_sockets.end())
        return;
    // Also from its own signal: off now, gone later.
    acquired->notifier->setEnabled(false);
    acquired->notifier->deleteLater();
    ::close(acquired->fd);
    m_sockets.erase(acquired);
}

void bluezacquiredsockets::releaseAll()
{
    for (const QBluetoothUuid &characteristic : m_sockets.keys())
        release(characteristic);
}

bluezacquiredsockets::outcome bluezacquiredsockets::send(const QBluetoothUuid &characteristic,
                                                         const QByteArray &datagram)
{
    const auto acquired = m_sockets.constFind(characteristic);
    if (acquired == m_sockets.constEnd())
        return outcome::none;
    const ssize_t sent =
        ::send(acquired->fd, datagram.constData(), static_cast<size_t>(datagram.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK)
        return outcome::done;
    release(characteristic);
    return outcome::closed;
}

bluezacquiredsockets::outcome bluezacquiredsockets::receive(const QBluetoothUuid &characteristic, QByteArray *datagram)
{
    const auto acquired = m_sockets.constFind(characteristic);
    if (acquired == m_sockets.constEnd())
        return outcome::none;
    // An attribute value is at most 512 bytes; a longer datagram is cut, as a write would be.
    char buffer[512];
    const ssize_t got = ::recv(acquired->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return outcome::empty;
    if (got <= 0) {
        release(characteristic);
        return outcome::closed;
    }
    *datagram = QByteArray(buffer, static_cast<int>(got));
    return outcome::done;
}
