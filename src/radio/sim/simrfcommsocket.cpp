#include "simcentral.h"
#include "simrfcommsocket.h"

#include "simperipheral.h"
#include "simradio.h"
#include "simrfcommserver.h"
#include "simrfcommsocket.h"
#include "simscanner.h"
#include "simrfcommserver.h"

simrfcommsocket::simrfcommsocket(simradio *a, QObject *parent) : rfcommsocket(parent), air(a)
{
    m_local = air->localAdapters().isEmpty() ? QBluetoothAddress() : air->localAdapters().first().address();
    air->addSocket(this);
}

simrfcommsocket::~simrfcommsocket()
{
    if (peer) {
        simrfcommsocket *p = peer;
        peer = nullptr;
        air->deliver(p, [p] { p->breakLink(); });
    }
}

void simrfcommsocket::connectToService(const QBluetoothServiceInfo &service, QIODevice::OpenMode)
{
    if (m_state != QBluetoothSocket::UnconnectedState)
        return;
    m_state = QBluetoothSocket::ConnectingState;
    const QBluetoothAddress address = service.device().address();
    air->deliver(this, [this, address] {
        if (m_state != QBluetoothSocket::ConnectingState)
            return;
        simrfcommserver *server = air->findServer(address);
        if (!server) {
            m_state = QBluetoothSocket::UnconnectedState;
            emit error(QBluetoothSocket::HostNotFoundError);
            return;
        }
        if (air->takeRefusal(address)) {
            emit error(QBluetoothSocket::UnknownSocketError);
            return;
        }
        simrfcommsocket *other = server->accept(this);
        other->pairWith(this, air->deviceName(m_local), m_local);
        pairWith(other, air->deviceName(address), address);
        emit connected();
        emit server->newConnection();
    });
}

void simrfcommsocket::pairWith(simrfcommsocket *p, const QString &name, const QBluetoothAddress &address)
{
    peer = p;
    m_peerName = name;
    m_peerAddress = address;
    m_state = QBluetoothSocket::ConnectedState;
}

void simrfcommsocket::disconnectFromService()
{
    if (m_state == QBluetoothSocket::UnconnectedState)
        return;
    if (peer) {
        simrfcommsocket *p = peer;
        air->deliver(p, [p] { p->breakLink(); });
    }
    breakLink();
}

void simrfcommsocket::breakLink()
{
    if (m_state == QBluetoothSocket::UnconnectedState)
        return;
    const bool wasConnected = m_state == QBluetoothSocket::ConnectedState;
    simrfcommsocket *p = peer;
    peer = nullptr;
    m_state = QBluetoothSocket::UnconnectedState;
    if (p)
        air->deliver(p, [p] { p->breakLink(); });
    if (wasConnected)
        air->deliver(this, [this] { emit disconnected(); });
}

QByteArray simrfcommsocket::readLine()
{
    const int end = buffer.indexOf('\n');
    const int n = end < 0 ? buffer.size() : end + 1;
    const QByteArray line = buffer.left(n);
    buffer.remove(0, n);
    return line;
}

QByteArray simrfcommsocket::readAll()
{
    QByteArray all;
    all.swap(buffer);
    return all;
}

qint64 simrfcommsocket::write(const QByteArray &data)
{
    if (m_state != QBluetoothSocket::ConnectedState || !peer)
        return -1;
    simrfcommsocket *p = peer;
    air->deliver(p, [p, data] { p->receive(data); });
    return data.size();
}

void simrfcommsocket::receive(const QByteArray &data)
{
    if (m_state != QBluetoothSocket::ConnectedState)
        return;
    buffer.append(data);
    emit readyRead();
}
