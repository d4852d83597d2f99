#pragma once

#include "treadmill.h"

#include <QBluetoothDeviceInfo>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>

class blelink;
class virtualtreadmill;
struct domyostreadmillstate;

// The driver of Domyos treadmills: connects to the console's serial-like service, sends the
// start-up frames, then polls on a timer. Each tick refreshes the console's display, writes the
// speed and incline the rest of the program asked for, and carries out start, stop and fan
// requests. Status frames become the device model's values; distance, elapsed time and
// elevation are integrated here.
class domyostreadmill : public treadmill
{
    Q_OBJECT
public:
    domyostreadmill(uint32_t pollDeviceTime = 200, bool noConsole = false, bool noHeartService = false,
                    double forceInitSpeed = 0.0, double forceInitInclination = 0.0);

    double odometer() override;
    bool connected() override;
    // Levels above 5 are refused; the others are sent at once.
    void changeFanSpeed(uint8_t speed) override;
    void setSession(session *s) override;

    // The running speed and incline carried over a reconnection and seeded from the state file.
    void setLastSpeed(double speed);
    void setLastInclination(double inclination);
    double lastSpeedKmh();
    double lastInclinationPercent();

    // A half-received status frame older than this no longer holds the polling back.
    static constexpr int tailTimeoutMs = 1000;
    // How long a target sent to the machine is kept while the belt or the incline motor is still
    // on its way there.
    static constexpr int rampWindowMs = 15000;

    double distanceCalculated = 0;
    bool awaitingTail = false;
    bool noConsole;
    bool noHeartService;
    bool discoveryStopped = false;
    QTimer *pollTimer;

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override;
    void searchingStop();

signals:
    void speedChanged(double speed);
    void inclinationChanged(double inclination);

private slots:
    void update();

private:
    // Each returns false when the link went away during it: the caller stops there.
    bool writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet, bool awaitReply);
    bool writeFrame(const QByteArray &frame, const QString &info);
    bool forceSpeedOrIncline(double speed, double incline);
    bool updateDisplay(uint16_t elapsed);
    bool btinit(bool startTape);
    bool sendFanSpeed(uint8_t level);
    bool sendRequests();
    bool displayDue(uint8_t ticksBefore);
    void characteristicChanged(const QByteArray &newValue);
    void parseStatus(const QByteArray &frame);
    double speedToKeep();
    double inclineToKeep();
    void applyForcedStart();
    void holdResumeToLimits();
    // What the session carries for this family.
    domyostreadmillstate &carry();
    void attachVirtualDevice();

    blelink *link;
    double forceInitSpeed;
    double forceInitInclination;
    bool initDone = false;
    // The last targets sent, until the machine reports them (-1: reached, or none sent).
    double sentSpeed = -1;
    double sentIncline = -1;
    // The machine's last report since those targets went out (-1: none yet), to tell a value on
    // its way to the target from one the console's keys moved away from it.
    double speedReportSinceSent = -1;
    double inclineReportSinceSent = -1;
    QElapsedTimer sentClock;
    QElapsedTimer tailClock;
    QElapsedTimer displayClock;
};
