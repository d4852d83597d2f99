#include "captureradio.h"

#include "capturecentral.h"
#include "capturerfcommsocket.h"
#include "capturewriter.h"

lecentral *captureradio::createCentral(const QBluetoothDeviceInfo &remote, QObject *parent,
                                       const QBluetoothAddress &local)
{
    lecentral *inner = m_inner->createCentral(remote, parent, local);
    return inner && m_writer ? new capturecentral(inner, remote, m_writer, parent) : inner;
}

rfcommsocket *captureradio::createRfcommSocket(QObject *parent)
{
    rfcommsocket *inner = m_inner->createRfcommSocket(parent);
    return inner && m_writer ? new capturerfcommsocket(inner, m_writer, parent) : inner;
}
