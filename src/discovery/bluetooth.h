#pragma once

#include "bridgeoptions.h"
#include "devicefamily.h"
#include "deviceprovider.h"
#include "families.h"
#include "retryspacing.h"
#include "session.h"
#include "signalhandler.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>

class bluetoothdevice;
class ftmsprobe;
class devicescanner;
class heartstrap;
class stackwatch;
class workoutrecorder;

// The discovery and session manager: scans, picks a driver by the advertised name, owns the one
// current driver and replaces it when its machine goes away. It never stops looking: a scan that
// ends without a machine, or a driver that could not reach its machine, is followed by another
// scan after a pause that grows from 5 s to 60 s. It is also the process's signal handler and
// keeps the state file. It scans and connects only while the machine side's adapter is there and
// on and bluetoothd runs (stackwatch), waits meanwhile, and starts again the moment they are back.
class bluetooth : public QObject, public SignalHandler, public deviceprovider
{
    Q_OBJECT
    Q_PROPERTY(bridgestate state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString stateText READ stateText NOTIFY stateChanged)
public:
    // Where the bridge stands with its machine, for the log, the window, the dashboard and the
    // outputs: each change is one log line ("status: " and the text) and one stateChanged().
    enum bridgestate
    {
        AdapterMissing,
        AdapterOff,
        StackRestarting,
        Searching,
        Connected,
    };
    Q_ENUM(bridgestate)
    bridgestate state() const { return bridgeState; }
    // "waiting for a Bluetooth adapter", "Bluetooth adapter off", "Bluetooth stack restarting",
    // "searching for the machine", "connected to the machine".
    static QString stateText(bridgestate s);
    QString stateText() const { return stateText(bridgeState); }

    bluetooth(bool logs, QString deviceName, bool noWriteResistance = false, bool noHeartService = true,
              unsigned int pollDeviceTime = 200, bool noConsole = false, bool testResistance = false,
              unsigned char bikeResistanceOffset = 4, unsigned char bikeResistanceGain = 1);
    ~bluetooth() override;

    // The current driver, or null. Readers call this on every use.
    bluetoothdevice *device() override;
    // What the drivers this manager makes are given.
    driveroptions driverOptions() const;
    // What every driver of this run carries on with.
    session &carried() { return carriedSession; }
    // What the user chose beyond the constructor's options: set before the first driver, as the
    // drivers and PaceRelay take them when they are made.
    void setOptions(const bridgeoptions &options);
    const bridgeoptions &options() const { return carriedSession.options; }
    requestlimits limits() const override { return carriedSession.options.limits; }
    bool handleSignal(int signal) override;
    // The treadmill's last speed and inclination in "status.xml" of the working directory.
    void stateFileRead();
    void stateFileUpdate();

    // Tests replace this manager's drivers with their own; null restores the real ones.
    using driverfactory = std::function<bluetoothdevice *(devicefamily, const bluetooth &)>;
    void setDriverFactory(driverfactory factory);
    // The pauses before looking again: the first one, doubling up to the longest.
    void setScanSpacing(int firstMs, int maxMs);
    // Also follows this heart-rate strap (see heartstrap), whose value wins over the machine's
    // while it reports; empty: none. Lost and found on its own, beside the machine.
    void followHeartStrap(const QString &name);
    heartstrap *strap() const { return strapFinder; }
    // Records every workout of the current device into the folder, after finishing the
    // workouts an earlier run left in journals there. The files name the program's version.
    void recordWorkouts(const QString &folder, const QString &version = QString());
    // The recorder, or null when workouts are not recorded.
    workoutrecorder *recorder() const { return workouts.get(); }
    // What the manager does on SIGINT or SIGHUP just before the process ends at once (the log
    // written out).
    void setEnding(std::function<void()> lastWords);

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
    void stateChanged(bluetooth::bridgestate now);
    // A workout did not reach the disk (see workoutrecorder::failed); also a warning in the log.
    void workoutFailed(QString text);

public slots:
    void restart();
    void debug(QString string);

private slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &info);
    void canceled();
    void scanFinished();
    void scanError(QBluetoothDeviceDiscoveryAgent::Error error);
    void startScan();
    void speedChanged(double);
    void inclinationChanged(double);

private:
    void probeKind(const QBluetoothDeviceInfo &info);
    void takeDevice(const QBluetoothDeviceInfo &info, devicefamily family);
    void takeHeldSensor();
    bluetoothdevice *createDriver(devicefamily family);
    void scanLater(int pauseMs);
    void makeScanner();
    void listenToScanner();
    void stackMoved();
    void setState(bridgestate s);
    // The driver of the moment goes, as when its machine was lost, without a scan after it.
    void dropDriver();

    devicescanner *discoveryAgent = nullptr;
    stackwatch *stack = nullptr;
    bridgestate bridgeState = Searching;
    // The first state is told once the event loop runs; the changes after it at once.
    bool stateTold = false;
    // While a driver is reaching its machine: whether its link is up yet.
    QTimer linkCheck;
    // Outlives the drivers: the destructor deletes them first, and they reach it meanwhile.
    session carriedSession;
    // After the session, so that it goes first, as it always did.
    std::unique_ptr<workoutrecorder> workouts;
    driverfactory driverFactoryOverride;
    std::function<void()> ending;
    bluetoothdevice *current = nullptr;
    // Looking into a Fitness Machine for its kind; no driver meanwhile.
    ftmsprobe *probe = nullptr;
    // A sensor found waits this long for a Fitness Machine, which wins over it.
    static constexpr int sensorGraceMs = 2000;
    QBluetoothDeviceInfo heldSensor;
    devicefamily heldFamily = devicefamily::None;
    QTimer sensorGrace;

    // Pauses after scans that found nothing, reset when a machine is found, and pauses after
    // drivers that could not reach their machine, reset only when a machine was reached and lost:
    // a machine that keeps refusing is tried less and less often.
    retryspacing scanSpacing{5000, 60000};
    retryspacing connectSpacing{5000, 60000};
    QTimer rescan;
    int scanAttempt = 0;
    int pauseBeforeScan = 0;
    heartstrap *strapFinder = nullptr;
    int spacingFirstMs = 5000;
    int spacingMaxMs = 60000;
    // The local time of the last line's second, in the log's text.
    qint64 stampSecond = 0;
    QString stampText;
};
