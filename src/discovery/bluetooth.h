#pragma once

#include "devicefamily.h"
#include "signalhandler.h"

#include <QBluetoothDeviceInfo>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class bluetoothdevice;
class devicescanner;

// The discovery and session manager: scans, picks a driver by the advertised name, owns the one
// current driver and replaces it when its machine goes away. It is also the process's signal
// handler and keeps the state file.
class bluetooth : public QObject, public SignalHandler
{
    Q_OBJECT
public:
    bluetooth(bool logs, QString deviceName, bool noWriteResistance = false, bool noHeartService = true,
              unsigned int pollDeviceTime = 200, bool noConsole = false, bool testResistance = false,
              unsigned char bikeResistanceOffset = 4, unsigned char bikeResistanceGain = 1);
    ~bluetooth() override;

    // The current driver, or null. Readers call this on every use.
    bluetoothdevice *device();
    bool handleSignal(int signal) override;
    // The treadmill's last speed and inclination in "status.xml" of the working directory.
    void stateFileRead();
    void stateFileUpdate();

    // Tests replace the drivers with their own; null restores the real ones.
    using driverfactory = std::function<bluetoothdevice *(devicefamily, const bluetooth &)>;
    static void setDriverFactory(driverfactory factory);

    QString nameFilter;
    bool testResistance;
    bool noWriteResistance;
    bool noHeartService;
    bool noConsole;
    bool logs;
    uint32_t pollDeviceTime;
    uint8_t bikeResistanceOffset;
    uint8_t bikeResistanceGain;

signals:
    void deviceFound(QString name);
    void deviceConnected();
    void searchingStop();

public slots:
    void restart();
    void debug(QString string);

private slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &info);
    void canceled();
    void speedChanged(double);
    void inclinationChanged(double);

private:
    bluetoothdevice *createDriver(devicefamily family);
    bluetoothdevice *&slotFor(devicefamily family);

    devicescanner *discoveryAgent = nullptr;
    bluetoothdevice *domyosTreadmill = nullptr;
    bluetoothdevice *domyosBike = nullptr;
    bluetoothdevice *toorxTreadmill = nullptr;
    bluetoothdevice *trxAppGateUsbTreadmill = nullptr;
    bluetoothdevice *echelonConnectSport = nullptr;
};
