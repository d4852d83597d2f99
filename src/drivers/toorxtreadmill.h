#pragma once

#include "treadmill.h"

#include <QBluetoothDeviceInfo>
#include <QTimer>

class rfcommlink;

// Toorx treadmills with the TRX ROUTE KEY module, reached over Bluetooth classic: the serial-port
// service of the machine is found with SDP, an RFCOMM socket polls it every 200 ms, and the
// machine's 17-byte lines fill the treadmill's values. The machine is only read. An attempt that
// finds no serial-port service or whose connection fails hands the driver back to the manager.
class toorxtreadmill : public treadmill
{
    Q_OBJECT
public:
    toorxtreadmill();

    rfcommlink *link = nullptr;
    QTimer *refresh = nullptr;
    bool initDone = false;

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override;
    void update();

private:
    void lineReceived(const QByteArray &line);
};
