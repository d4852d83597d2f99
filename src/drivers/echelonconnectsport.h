#pragma once

#include "bike.h"
#include "gattcharacteristic.h"
#include "gattdescriptor.h"
#include "gattwrite.h"

#include <QBluetoothUuid>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QTimer>

class lecentral;
class leremoteservice;
class virtualbike;

// The Echelon Connect Sport bike ("ECH-SPORT..."). It is polled with a counter-stamped frame; its
// status notifications carry the cadence, from which speed, distance, crank revolutions and power
// are derived. The bike takes no resistance command: requests are only logged.
class echelonconnectsport : public bike
{
    Q_OBJECT
public:
    echelonconnectsport(bool noWriteResistance, bool noHeartService);
    ~echelonconnectsport() override;

    bool connected() override;
    QObject *VirtualDevice() override;
    uint16_t watts() override;

    QTimer *refresh = nullptr;
    virtualbike *virtualBike = nullptr;
    lecentral *m_control = nullptr;
    leremoteservice *gattCommunicationChannelService = nullptr;
    gattcharacteristic gattWriteCharacteristic;
    gattcharacteristic gattNotify1Characteristic;
    gattcharacteristic gattNotify2Characteristic;
    bool initDone = false;
    bool initRequest = false;
    // The last notification taken in, to drop exact repeats. Kept per driver: a new driver has no
    // values yet, so the machine's first frame after a reconnection must not be taken for a repeat.
    QByteArray lastPacket;
    bool noWriteResistance;
    bool noHeartService;
    // The published count unwrapped; crankRevolutions holds it as a sensor's 16-bit count.
    double crankRevolutionsTotal = 0;

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override;
    void serviceDiscovered(const QBluetoothUuid &gatt);
    void serviceScanDone();
    void stateChanged(QLowEnergyService::ServiceState state);
    void descriptorWritten(const gattdescriptor &descriptor, const QByteArray &newValue);
    void characteristicChanged(const gattcharacteristic &characteristic, const QByteArray &newValue);
    void characteristicWritten(const gattcharacteristic &characteristic, const QByteArray &newValue);
    void update();
    void error(QLowEnergyController::Error err);
    void errorService(QLowEnergyService::ServiceError err);

private:
    // A machine of this name without its service is let go after this pause, so the manager
    // scans again instead of keeping a link that can never carry anything.
    static constexpr int missingServiceDropMs = 1000;
    void letGo();
    void detachVirtualDevice();
    gattwrite::outcome writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet, bool awaitReply);
    gattwrite::outcome sendPoll();
    // False when the link went away in the middle of the sequence.
    bool btinit();
};
