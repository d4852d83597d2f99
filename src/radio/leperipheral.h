#pragma once

#include <QBluetoothAddress>
#include <QList>
#include <QLowEnergyAdvertisingData>
#include <QLowEnergyAdvertisingParameters>
#include <QLowEnergyController>
#include <QLowEnergyServiceData>
#include <QObject>

class lelocalservice;

// The peripheral side, as QLowEnergyController in the peripheral role: a GATT server that
// advertises and accepts centrals, one at a time unless the backend serves several (see
// setMaxCentrals). connected() comes with the first central and disconnected() when the last one
// has gone; centralConnected() and centralDisconnected() name each one.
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

    // The centrals connected now, in the order they came.
    virtual QList<QBluetoothAddress> centrals() const;
    // Advertising goes on while fewer than this many centrals are connected, where the backend
    // can serve several; one that cannot keeps to one.
    virtual void setMaxCentrals(int count);
    virtual int maxCentrals() const { return 1; }

signals:
    void connected();
    void disconnected();
    void centralConnected(const QBluetoothAddress &central);
    void centralDisconnected(const QBluetoothAddress &central);
    void stateChanged(QLowEnergyController::ControllerState state);
    void error(QLowEnergyController::Error newError);
};
