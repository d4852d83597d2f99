#pragma once

#include "lecentral.h"

#include <QBluetoothDeviceInfo>
#include <QList>
#include <QPointer>
#include <QTimer>

class simradio;
class simperipheral;
class simremoteservice;

class simcentral : public lecentral
{
    Q_OBJECT
public:
    simcentral(simradio *air, const QBluetoothDeviceInfo &remote, QObject *parent = nullptr);
    ~simcentral() override;

    QLowEnergyController::ControllerState state() const override { return m_state; }
    QLowEnergyController::Error error() const override { return m_error; }
    QString errorString() const override { return m_errorString; }
    QBluetoothAddress remoteAddress() const override { return m_remote.address(); }
    QString remoteName() const override { return m_remote.name(); }

    void connectToDevice() override;
    void disconnectFromDevice() override;
    void discoverServices() override;
    QList<QBluetoothUuid> services() const override { return m_services; }
    leremoteservice *createServiceObject(const QBluetoothUuid &service, QObject *parent) override;

    // Backend internals.
    QBluetoothAddress localAddress() const { return m_local; }
    simperipheral *linkedPeripheral() const { return m_peer; }
    simradio *air() const { return m_air; }
    void breakLink();
    void notify(const QBluetoothUuid &service, const QBluetoothUuid &characteristic, const QByteArray &value);

private:
    void setState(QLowEnergyController::ControllerState s);
    void fail(QLowEnergyController::Error e, const QString &text);

    simradio *m_air;
    QBluetoothDeviceInfo m_remote;
    QBluetoothAddress m_local;
    QLowEnergyController::ControllerState m_state = QLowEnergyController::UnconnectedState;
    QLowEnergyController::Error m_error = QLowEnergyController::NoError;
    QString m_errorString;
    QPointer<simperipheral> m_peer;
    QList<QBluetoothUuid> m_services;
    QList<QPointer<simremoteservice>> m_serviceObjects;
    QTimer m_connectTimer;
};
