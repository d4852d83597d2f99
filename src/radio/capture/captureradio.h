#pragma once

#include "radio.h"

#include <QPointer>

class capturewriter;

// Another radio with everything the program and its machines say to each other written down:
// the centrals and RFCOMM sockets it makes record into the capture; the rest is the other
// radio's, as it is.
class captureradio : public radio
{
public:
    captureradio(radio *inner, capturewriter *writer) : m_inner(inner), m_writer(writer) {}

    radio *inner() const { return m_inner; }

    QString name() const override { return m_inner->name(); }
    QList<QBluetoothHostInfo> localAdapters() const override { return m_inner->localAdapters(); }
    devicescanner *createScanner(QObject *parent) override { return m_inner->createScanner(parent); }
    lecentral *createCentral(const QBluetoothDeviceInfo &remote, QObject *parent,
                             const QBluetoothAddress &local = QBluetoothAddress()) override;
    leperipheral *createPeripheral(QObject *parent, const QBluetoothAddress &local = QBluetoothAddress()) override
    {
        return m_inner->createPeripheral(parent, local);
    }
    sdpsearch *createSdpSearch(QObject *parent, const QBluetoothAddress &local = QBluetoothAddress()) override
    {
        return m_inner->createSdpSearch(parent, local);
    }
    rfcommsocket *createRfcommSocket(QObject *parent) override;
    rfcommserver *createRfcommServer(QObject *parent, const QBluetoothAddress &local = QBluetoothAddress()) override
    {
        return m_inner->createRfcommServer(parent, local);
    }
    void endingNow() override { m_inner->endingNow(); }

private:
    radio *m_inner;
    QPointer<capturewriter> m_writer;
};
