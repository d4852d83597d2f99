#pragma once

#include "lecentral.h"

#include <QBluetoothDeviceInfo>
#include <QPointer>

class capturewriter;

// A central whose link goes into the capture: the advertisement it was made for, the link coming
// and going, and every service object it hands out, which records its own traffic.
class capturecentral : public lecentral
{
    Q_OBJECT
public:
    // Takes inner over.
    capturecentral(lecentral *inner, const QBluetoothDeviceInfo &remote, capturewriter *writer, QObject *parent);

    QLowEnergyController::ControllerState state() const override { return m_inner->state(); }
    QLowEnergyController::Error error() const override { return m_inner->error(); }
    QString errorString() const override { return m_inner->errorString(); }
    QBluetoothAddress remoteAddress() const override { return m_inner->remoteAddress(); }
    QString remoteName() const override { return m_inner->remoteName(); }
    void connectToDevice() override { m_inner->connectToDevice(); }
    void disconnectFromDevice() override
    {
        m_leaving = true;
        m_inner->disconnectFromDevice();
    }
    void discoverServices() override { m_inner->discoverServices(); }
    QList<QBluetoothUuid> services() const override { return m_inner->services(); }
    leremoteservice *createServiceObject(const QBluetoothUuid &service, QObject *parent = nullptr) override;

private:
    lecentral *m_inner;
    QPointer<capturewriter> m_writer;
    int m_link;
    // The program asked for the link to go: the drop is its own, not the machine's.
    bool m_leaving = false;
};
