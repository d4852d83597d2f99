#pragma once

#include "lecentral.h"

#include <QBluetoothDeviceInfo>

class qtlecentral : public lecentral
{
    Q_OBJECT
public:
    qtlecentral(const QBluetoothDeviceInfo &remote, const QBluetoothAddress &local, QObject *parent = nullptr);

    QLowEnergyController::ControllerState state() const override;
    QLowEnergyController::Error error() const override;
    QString errorString() const override;
    QBluetoothAddress remoteAddress() const override;
    QString remoteName() const override;

    void connectToDevice() override;
    void disconnectFromDevice() override;
    void discoverServices() override;
    QList<QBluetoothUuid> services() const override;
    leremoteservice *createServiceObject(const QBluetoothUuid &service, QObject *parent) override;

private:
    QLowEnergyController *controller;
};
