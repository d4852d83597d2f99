#pragma once

#include "capturefile.h"
#include "rfcommsocket.h"

#include <QPointer>

class capturewriter;

// An RFCOMM stream that goes into the capture: the serial service it connects to, the bytes
// each way, the link coming and going.
class capturerfcommsocket : public rfcommsocket
{
    Q_OBJECT
public:
    // Takes inner over.
    capturerfcommsocket(rfcommsocket *inner, capturewriter *writer, QObject *parent);

    void connectToService(const QBluetoothServiceInfo &service, QIODevice::OpenMode mode = QIODevice::ReadWrite) override;
    void disconnectFromService() override
    {
        m_leaving = true;
        m_inner->disconnectFromService();
    }
    QBluetoothSocket::SocketState state() const override { return m_inner->state(); }
    QString peerName() const override { return m_inner->peerName(); }
    QBluetoothAddress peerAddress() const override { return m_inner->peerAddress(); }
    bool canReadLine() const override { return m_inner->canReadLine(); }
    QByteArray readLine() override { return received(m_inner->readLine()); }
    QByteArray readAll() override { return received(m_inner->readAll()); }
    qint64 write(const QByteArray &data) override;

private:
    QByteArray received(const QByteArray &bytes);
    void mark(capturerecord::kind what);

    rfcommsocket *m_inner;
    QPointer<capturewriter> m_writer;
    int m_link = 0;
    int m_channel = -1;
    // The program asked for the stream to close: the drop is its own, not the machine's.
    bool m_leaving = false;
};
