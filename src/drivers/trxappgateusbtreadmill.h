#pragma once

#include "gattwrite.h"
#include "treadmill.h"

#include <QBluetoothDeviceInfo>
#include <QDateTime>
#include <QTimer>

class blelink;
class virtualtreadmill;

// Toorx treadmills with the TRX AppGate BLE module ("TOORX..."). The machine is polled and
// (re)initialised; its frame set has no command for speed, incline, stop or fan, so those requests
// are logged and dropped.
class trxappgateusbtreadmill : public treadmill
{
    Q_OBJECT
public:
    trxappgateusbtreadmill();

    double odometer() override;
    bool connected() override;
    void changeFanSpeed(uint8_t speed) override;

    double distanceCalculated = 0;
    QTimer *pollTimer = nullptr;
    bool initDone = false;
    // The last notification taken in, to drop exact repeats. Kept per driver: a new driver has no
    // values yet, so the machine's first frame after a reconnection must not be taken for a repeat.
    QByteArray lastPacket;
    blelink *link = nullptr;

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override;

private slots:
    void update();

private:
    void characteristicChanged(const QByteArray &newValue);
    gattwrite::outcome writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet = false);
    // False when the link went away in the middle of the sequence.
    bool btinit(bool startTape);

    // The clocks of the tick and of the status frames (invalid: none yet).
    QDateTime tickLastTime;
    QDateTime statusLastTime;
};
