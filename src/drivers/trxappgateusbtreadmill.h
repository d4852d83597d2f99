#pragma once

#include "gattcharacteristic.h"
#include "gattdescriptor.h"
#include "gattwrite.h"
#include "treadmill.h"

#include <QBluetoothUuid>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QTimer>

class lecentral;
class leremoteservice;
class virtualtreadmill;

// Toorx treadmills with the TRX AppGate BLE module ("TOORX..."). The machine is polled and
// (re)initialised; its frame set has no command for speed, incline, stop or fan, so those requests
// are logged and dropped.
class trxappgateusbtreadmill : public treadmill
{
    Q_OBJECT
public:
    trxappgateusbtreadmill();
    ~trxappgateusbtreadmill() override;

    double odometer() override;
    bool connected() override;
    QObject *VirtualDevice() override;
    void changeFanSpeed(uint8_t speed) override;

    double distanceCalculated = 0;
    QTimer *pollTimer = nullptr;
    virtualtreadmill *virtualDevice = nullptr;
    lecentral *m_control = nullptr;
    leremoteservice *gattCommunicationChannelService = nullptr;
    gattcharacteristic gattWriteCharacteristic;
    gattcharacteristic gattNotifyCharacteristic;
    bool initDone = false;
    bool initRequest = false;
    // The last notification taken in, to drop exact repeats. Kept per driver: a new driver has no
    // values yet, so the machine's first frame after a reconnection must not be taken for a repeat.
    QByteArray lastPacket;

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override;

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
    // A machine of this name without its service is let go after this pause, so the manager
    // scans again instead of keeping a link that can never carry anything.
    static constexpr int missingServiceDropMs = 1000;
    void letGo();
    void detachVirtualDevice();
    gattwrite::outcome writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet = false);
    // False when the link went away in the middle of the sequence.
    bool btinit(bool startTape);
};
