#pragma once

#include "leperipheral.h"

#include <QBluetoothDeviceInfo>
#include <QList>
#include <QPointer>

class simradio;
class simcentral;
class simlocalservice;

class simperipheral : public leperipheral
{
    Q_OBJECT
public:
    simperipheral(simradio *air, const QBluetoothAddress &address, QObject *parent = nullptr);
    ~simperipheral() override;

    QLowEnergyController::ControllerState state() const override { return m_state; }
    QLowEnergyController::Error error() const override { return m_error; }
    QString errorString() const override { return QString(); }
    QBluetoothAddress localAddress() const override { return m_address; }
    QBluetoothAddress remoteAddress() const override;

    lelocalservice *addService(const QLowEnergyServiceData &service, QObject *parent) override;
    void startAdvertising(const QLowEnergyAdvertisingParameters &parameters,
                          const QLowEnergyAdvertisingData &advertisingData,
                          const QLowEnergyAdvertisingData &scanResponseData) override;
    void stopAdvertising() override;
    void disconnectFromDevice() override;

    // Backend internals.
    bool isAdvertising() const { return m_state == QLowEnergyController::AdvertisingState; }
    QBluetoothDeviceInfo deviceInfo() const;
    QLowEnergyAdvertisingData advertisingData() const { return m_advertising; }
    QLowEnergyAdvertisingParameters advertisingParameters() const { return m_parameters; }
    QList<simlocalservice *> database() const;
    simlocalservice *service(const QBluetoothUuid &uuid) const;
    simcentral *central() const { return m_central; }
    simradio *air() const { return m_air; }
    void acceptCentral(simcentral *c);
    void breakLink();
    void centralLost(simcentral *c);
    void linkBroken();

private:
    void setState(QLowEnergyController::ControllerState s);

    simradio *m_air;
    QBluetoothAddress m_address;
    QLowEnergyController::ControllerState m_state = QLowEnergyController::UnconnectedState;
    QLowEnergyController::Error m_error = QLowEnergyController::NoError;
    QLowEnergyAdvertisingData m_advertising;
    QLowEnergyAdvertisingData m_scanResponse;
    QLowEnergyAdvertisingParameters m_parameters;
    QList<QPointer<simlocalservice>> m_database;
    QPointer<simcentral> m_central;
};
