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
    QList<QBluetoothAddress> centrals() const override;
    void setMaxCentrals(int count) override { m_maxCentrals = qMax(1, count); }
    int maxCentrals() const override { return m_maxCentrals; }

    // Backend internals.
    bool isAdvertising() const { return m_advertisingOn; }
    QBluetoothDeviceInfo deviceInfo() const;
    QLowEnergyAdvertisingData advertisingData() const { return m_advertising; }
    QLowEnergyAdvertisingParameters advertisingParameters() const { return m_parameters; }
    QList<simlocalservice *> database() const;
    simlocalservice *service(const QBluetoothUuid &uuid) const;
    QList<simcentral *> linkedCentrals() const;
    simcentral *linkedCentral(const QBluetoothAddress &address) const;
    simradio *air() const { return m_air; }
    void acceptCentral(simcentral *c);
    void breakLink();
    void centralLost(simcentral *c);
    void centralGone(const QBluetoothAddress &address);

private:
    struct link
    {
        simcentral *central;
        QPointer<simcentral> alive;
        QBluetoothAddress address;
    };

    void setState(QLowEnergyController::ControllerState s);
    void announce();

    simradio *m_air;
    QBluetoothAddress m_address;
    QLowEnergyController::ControllerState m_state = QLowEnergyController::UnconnectedState;
    QLowEnergyController::Error m_error = QLowEnergyController::NoError;
    QLowEnergyAdvertisingData m_advertising;
    QLowEnergyAdvertisingData m_scanResponse;
    QLowEnergyAdvertisingParameters m_parameters;
    QList<QPointer<simlocalservice>> m_database;
    QList<link> m_links;
    int m_maxCentrals = 1;
    bool m_advertisingOn = false;
    // Advertising was asked for and not withdrawn: it comes back when a place frees up.
    bool m_advertisingWanted = false;
};
