#pragma once

#include "bike.h"
#include "gattcharacteristic.h"
#include "gattdescriptor.h"

#include <QBluetoothDeviceInfo>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QTimer>

#include <cstdint>

class lecentral;
class leremoteservice;
class virtualbike;

// The driver of Domyos bikes: the same console protocol as the treadmill, with the resistance
// as target, two display pages, crank revolutions for the cycling profiles and a power estimate
// from cadence and resistance.
class domyosbike : public bike
{
    Q_OBJECT
public:
    domyosbike(bool noWriteResistance = false, bool noHeartService = false, bool testResistance = false,
               uint8_t bikeResistanceOffset = 4, uint8_t bikeResistanceGain = 1);
    ~domyosbike() override;

    bool connected() override;
    QObject *VirtualDevice() override;
    uint16_t watts() override;

    static constexpr int missingServiceDropMs = 1000;

    QTimer *pollTimer;
    bool noWriteResistance;
    bool noHeartService;
    bool testResistance;
    uint8_t bikeResistanceOffset;
    uint8_t bikeResistanceGain;
    bool discoveryStopped = false;

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override;
    void searchingStop();

private slots:
    void characteristicChanged(const gattcharacteristic &characteristic, const QByteArray &newValue);
    void characteristicWritten(const gattcharacteristic &characteristic, const QByteArray &newValue);
    void descriptorWritten(const gattdescriptor &descriptor, const QByteArray &newValue);
    void stateChanged(QLowEnergyService::ServiceState state);
    void serviceDiscovered(const QBluetoothUuid &gatt);
    void serviceScanDone();
    void update();
    void error(QLowEnergyController::Error err);
    void errorService(QLowEnergyService::ServiceError err);

private:
    // Each returns false when the link went away during it: the caller stops there.
    bool writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet, bool awaitReply);
    bool writeFrame(const QByteArray &frame, const QString &info, bool tailAwaitsReply);
    bool forceResistance(int8_t level);
    bool updateDisplay(uint16_t elapsed);
    bool btinit_changyow(bool startTape);
    void parseStatus(const QByteArray &frame);
    void letGo(const QString &why);
    void attachVirtualDevice();
    void detachVirtualDevice();

    virtualbike *virtualDevice = nullptr;
    lecentral *m_control = nullptr;
    leremoteservice *gattCommunicationChannelService = nullptr;
    gattcharacteristic gattWriteCharacteristic;
    gattcharacteristic gattNotifyCharacteristic;
    bool initDone = false;
    bool initRequest = false;
};
