#pragma once

#include <QBluetoothAddress>
#include <QBluetoothUuid>
#include <QList>
#include <QLowEnergyController>
#include <QObject>

class leremoteservice;

// The central side of one LE link, as QLowEnergyController in the central role.
class lecentral : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~lecentral() override;

    virtual QLowEnergyController::ControllerState state() const = 0;
    virtual QLowEnergyController::Error error() const = 0;
    virtual QString errorString() const = 0;
    virtual QBluetoothAddress remoteAddress() const = 0;
    virtual QString remoteName() const = 0;

    virtual void connectToDevice() = 0;
    virtual void disconnectFromDevice() = 0;
    virtual void discoverServices() = 0;
    virtual QList<QBluetoothUuid> services() const = 0;
    // Null when the remote device has no such service (or discovery has not run).
    virtual leremoteservice *createServiceObject(const QBluetoothUuid &service, QObject *parent = nullptr) = 0;

signals:
    void connected();
    void disconnected();
    void stateChanged(QLowEnergyController::ControllerState state);
    void error(QLowEnergyController::Error newError);
    void serviceDiscovered(const QBluetoothUuid &newService);
    void discoveryFinished();
};
