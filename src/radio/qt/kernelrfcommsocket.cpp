#include "kernelrfcommsocket.h"

#include <QBluetoothDeviceInfo>
#include <QDebug>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The kernel's RFCOMM address (linux/bluetooth/rfcomm.h); the device address is little-endian.
constexpr int addressFamilyBluetooth = 31;
constexpr int protocolRfcomm = 3;
// Not packed: the kernel wants the padded size of its own struct sockaddr_rc.
struct rfcommaddress
{
    sa_family_t family;
    uint8_t device[6];
    uint8_t channel;
};
static_assert(sizeof(rfcommaddress) == 10, "the kernel's sockaddr_rc");

rfcommaddress toKernel(const QBluetoothAddress &address, uint8_t channel)
{
    rfcommaddress a;
    std::memset(&a, 0, sizeof a);
    a.family = addressFamilyBluetooth;
    const quint64 value = address.toUInt64();
    for (int i = 0; i < 6; ++i)
        a.device[i] = uint8_t(value >> (8 * i));
    a.channel = channel;
    return a;
}

QBluetoothSocket::SocketError fromErrno(int error)
{
    qWarning().noquote() << "rfcomm socket:" << strerror(error);
    switch (error) {
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return QBluetoothSocket::HostNotFoundError;
    case ECONNREFUSED:
        return QBluetoothSocket::ServiceNotFoundError;
    default:
        return QBluetoothSocket::NetworkError;
    }
}
} // namespace

kernelrfcommsocket::kernelrfcommsocket(const QBluetoothAddress &local, QObject *parent)
    : rfcommsocket(parent), m_local(local)
{
}

kernelrfcommsocket::~kernelrfcommsocket()
{
    closeSocket();
}

void kernelrfcommsocket::connectToService(const QBluetoothServiceInfo &service, QIODevice::OpenMode mode)
{
    Q_UNUSED(mode)
    if (m_state != QBluetoothSocket::UnconnectedState)
        return;
    m_peer = service.device().address();
    m_peerName = service.device().name().isEmpty() ? m_peer.toString() : service.device().name();
    const int channel = service.serverChannel();
    if (channel < 1 || channel > 30) {
        // Reported from the event loop, as Qt reports a record without a channel.
        QTimer::singleShot(0, this, [this] { emit error(QBluetoothSocket::ServiceNotFoundError); });
        return;
    }
    m_fd = ::socket(addressFamilyBluetooth, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocolRfcomm);
    if (m_fd < 0) {
        const int e = errno;
        QTimer::singleShot(0, this, [this, e] { emit error(e == EAFNOSUPPORT ? QBluetoothSocket::UnsupportedProtocolError
                                                                          : QBluetoothSocket::NetworkError); });
        return;
    }
    if (!m_local.isNull()) {
        const rfcommaddress local = toKernel(m_local, 0);
        if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) < 0) {
            const int e = errno;
            closeSocket();
            QTimer::singleShot(0, this, [this, e] { emit error(fromErrno(e)); });
            return;
        }
    }
    m_state = QBluetoothSocket::ConnectingState;
    const rfcommaddress remote = toKernel(m_peer, uint8_t(channel));
    if (::connect(m_fd, reinterpret_cast<const sockaddr *>(&remote), sizeof remote) < 0 && errno != EINPROGRESS &&
        errno != EAGAIN) {
        const int e = errno;
        QTimer::singleShot(0, this, [this, e] { fail(fromErrno(e)); });
        return;
    }
    m_writable = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    connect(m_writable, &QSocketNotifier::activated, this, [this] {
        if (m_state == QBluetoothSocket::ConnectingState)
            finishConnect();
        else
            flush();
    });
}

void kernelrfcommsocket::finishConnect()
{
    int e = 0;
    socklen_t length = sizeof e;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &e, &length) < 0)
        e = errno;
    if (e == EINPROGRESS)
        return;
    if (e != 0) {
        fail(fromErrno(e));
        return;
    }
    m_writable->setEnabled(!m_out.isEmpty());
    m_readable = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, &kernelrfcommsocket::readAvailable);
    m_state = QBluetoothSocket::ConnectedState;
    emit connected();
}

void kernelrfcommsocket::readAvailable()
{
    char chunk[4096];
    bool gotData = false;
    for (;;) {
        const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
        if (n > 0) {
            m_in.append(chunk, int(n));
            gotData = true;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        // End of stream or a broken link: the machine is gone.
        const int e = n < 0 ? errno : 0;
        if (gotData)
            emit readyRead();
        if (e != 0 && e != ECONNRESET)
            emit error(fromErrno(e));
        closeSocket();
        emit disconnected();
        return;
    }
    if (gotData)
        emit readyRead();
}

void kernelrfcommsocket::flush()
{
    while (!m_out.isEmpty() && m_fd >= 0) {
        const ssize_t n = ::write(m_fd, m_out.constData(), size_t(m_out.size()));
        if (n > 0) {
            m_out.remove(0, int(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        fail(fromErrno(errno));
        return;
    }
    if (m_writable)
        m_writable->setEnabled(!m_out.isEmpty());
}

qint64 kernelrfcommsocket::write(const QByteArray &data)
{
    if (m_state != QBluetoothSocket::ConnectedState)
        return -1;
    m_out.append(data);
    flush();
    return data.size();
}

bool kernelrfcommsocket::canReadLine() const
{
    return m_in.contains('\n');
}

QByteArray kernelrfcommsocket::readLine()
{
    const int end = m_in.indexOf('\n');
    const int length = end < 0 ? m_in.size() : end + 1;
    const QByteArray line = m_in.left(length);
    m_in.remove(0, length);
    return line;
}

QByteArray kernelrfcommsocket::readAll()
{
    QByteArray all;
    all.swap(m_in);
    return all;
}

void kernelrfcommsocket::fail(QBluetoothSocket::SocketError socketError)
{
    const bool wasConnected = m_state == QBluetoothSocket::ConnectedState;
    closeSocket();
    emit error(socketError);
    if (wasConnected)
        emit disconnected();
}

void kernelrfcommsocket::disconnectFromService()
{
    const bool wasOpen = m_state != QBluetoothSocket::UnconnectedState;
    closeSocket();
    if (wasOpen)
        emit disconnected();
}

void kernelrfcommsocket::closeSocket()
{
    delete m_readable;
    m_readable = nullptr;
    delete m_writable;
    m_writable = nullptr;
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_out.clear();
    m_state = QBluetoothSocket::UnconnectedState;
}
