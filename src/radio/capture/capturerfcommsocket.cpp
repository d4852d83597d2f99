#include "capturerfcommsocket.h"

#include "capturewriter.h"

#include <QBluetoothDeviceInfo>

capturerfcommsocket::capturerfcommsocket(rfcommsocket *inner, capturewriter *writer, QObject *parent)
    : rfcommsocket(parent), m_inner(inner), m_writer(writer)
{
    m_inner->setParent(this);
    connect(m_inner, &rfcommsocket::connected, this, [this] {
        m_leaving = false;
        mark(capturerecord::Connected);
        emit connected();
    });
    connect(m_inner, &rfcommsocket::disconnected, this, [this] {
        mark(capturerecord::Disconnected);
        emit disconnected();
    });
    connect(m_inner, &rfcommsocket::readyRead, this, [this] {
        emit readyRead();
        if (m_writer)
            m_writer->delivered();
    });
    connect(m_inner, QOverload<QBluetoothSocket::SocketError>::of(&rfcommsocket::error), this,
            [this](QBluetoothSocket::SocketError e) { emit rfcommsocket::error(e); });
}

void capturerfcommsocket::mark(capturerecord::kind what)
{
    if (!m_writer || !m_link)
        return;
    capturerecord r;
    r.what = what;
    r.link = m_link;
    r.channel = m_channel;
    if (what == capturerecord::Disconnected)
        r.endedBy = m_leaving ? capturerecord::Program : capturerecord::Machine;
    m_writer->record(r);
}

void capturerfcommsocket::connectToService(const QBluetoothServiceInfo &service, QIODevice::OpenMode mode)
{
    // A socket is one link from its first connection on; the machine it goes to is its
    // advertisement.
    if (m_writer && !m_link) {
        m_link = m_writer->nextLink();
        m_channel = service.serverChannel();
        capturerecord ad;
        ad.what = capturerecord::Advertisement;
        ad.link = m_link;
        ad.classic = true;
        ad.name = service.device().name();
        ad.address = service.device().address().toString();
        ad.rssi = service.device().rssi();
        ad.services = service.serviceClassUuids();
        ad.serviceName = service.serviceName();
        ad.channel = m_channel;
        m_writer->record(ad);
    }
    m_inner->connectToService(service, mode);
}

QByteArray capturerfcommsocket::received(const QByteArray &bytes)
{
    if (m_writer && m_link && !bytes.isEmpty()) {
        capturerecord r;
        r.what = capturerecord::Receive;
        r.link = m_link;
        r.channel = m_channel;
        r.bytes = bytes;
        m_writer->record(r);
    }
    return bytes;
}

qint64 capturerfcommsocket::write(const QByteArray &data)
{
    if (m_writer && m_link) {
        capturerecord r;
        r.what = capturerecord::Send;
        r.out = true;
        r.link = m_link;
        r.channel = m_channel;
        r.bytes = data;
        m_writer->record(r);
    }
    return m_inner->write(data);
}
