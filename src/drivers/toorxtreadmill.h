#pragma once

#include "treadmill.h"

#include <QBluetoothServiceInfo>
#include <QBluetoothSocket>
#include <QTimer>

class sdpsearch;
class rfcommsocket;

// Toorx treadmills with the TRX ROUTE KEY module, reached over Bluetooth classic: the serial-port
// service of the machine is found with SDP, an RFCOMM socket polls it every 200 ms, and the
// machine's 17-byte lines fill the treadmill's values. The machine is only read. An attempt that
// finds no serial-port service or whose connection fails hands the driver back to the manager.
class toorxtreadmill : public treadmill
{
    Q_OBJECT
public:
    toorxtreadmill();
    ~toorxtreadmill() override;

    sdpsearch *serviceDiscoveryAgent = nullptr;
    QBluetoothServiceInfo serialPortService;
    // Owned by the driver, so a replaced driver never leaves a machine connected behind it.
    rfcommsocket *socket = nullptr;
    QTimer *refresh = nullptr;
    bool initDone = false;

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override;
    void serviceDiscovered(const QBluetoothServiceInfo &service);
    void serviceDiscoveryFinished();
    void rfCommConnected();
    void readSocket();
    void onSocketErrorOccurred(QBluetoothSocket::SocketError error);
    void update();

private:
    void giveUpAttempt(const QString &why);
};
