#pragma once

#include <QBluetoothAddress>
#include <QLowEnergyAdvertisingData>
#include <QLowEnergyAdvertisingParameters>
#include <QLowEnergyController>
#include <QLowEnergyServiceData>
#include <QObject>

class lelocalservice;

// The peripheral side, as QLowEnergyController in the peripheral role: a GATT server that
// advertises and accepts one central at a time.
class leperipheral : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~leperipheral() override;

    virtual QLowEnergyController::ControllerState state() const = 0;
    virtual QLowEnergyController::Error error() const = 0;
    virtual QString errorString() const = 0;
    virtual QBluetoothAddress localAddress() const = 0;
    virtual QBluetoothAddress remoteAddress() const = 0;

    // Null when the stack refuses the service.
    virtual lelocalservice *addService(const QLowEnergyServiceData &service, QObject *parent = nullptr) = 0;
    virtual void startAdvertising(const QLowEnergyAdvertisingParameters &parameters,
                                  const QLowEnergyAdvertisingData &advertisingData,
                                  const QLowEnergyAdvertisingData &scanResponseData = QLowEnergyAdvertisingData()) = 0;
    virtual void stopAdvertising() = 0;
    virtual void disconnectFromDevice() = 0;

signals:
    void connected();
    void disconnected();
    void stateChanged(QLowEnergyController::ControllerState state);
    void error(QLowEnergyController::Error newError);
};
