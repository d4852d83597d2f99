#pragma once

#include "cyclingpower.h"
#include "gattcharacteristic.h"
#include "runningspeed.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QObject>
#include <QPointer>
#include <QTimer>

class devicescanner;
class lecentral;
class leremoteservice;
class radio;

// A sports watch or bike computer on the air, written against the seam like any central: it
// scans for "PaceRelay", connects and reads only what such a device reads, a foot pod's Running
// Speed and Cadence and a power meter's Cycling Power (whichever is published, or both). It
// reads each service's feature and sensor location, subscribes to the measurement and to the
// control point's indications, decodes what arrives and can write either control point. It never
// touches the Fitness Machine service. When the link drops it scans and connects again.
//
// What tests read (counters start at 0 and only grow):
//   connections, disconnections      links made and lost
//   rscCount, cpsCount               measurements decoded
//   lastRsc, lastCps                 the last decoded measurement of each, and its bytes
//   rscFeature, rscLocation, cpsFeature, cpsLocation   bytes read at connection
//   answers                          every control point indication, in arrival order
//   servicesFound                    services of the last discovery
class simwatch : public QObject
{
    Q_OBJECT
public:
    explicit simwatch(QObject *parent = nullptr, radio *air = nullptr);
    ~simwatch() override;

    void start();
    void disconnectFromPeer();
    bool isReady() const { return ready; }
    void setAutoReconnect(bool on) { autoReconnect = on; }
    // Only this PaceRelay, when several are on the air (a null address: the first one found).
    void setPeerAddress(const QBluetoothAddress &address) { peerAddress = address; }
    // Log every decoded measurement, or only the control points.
    void setVerbose(bool on) { verbose = on; }

    // Writes a request to the SC Control Point of Running Speed and Cadence, or to the Cycling
    // Power Control Point. False when the current link has no such characteristic.
    bool writeRscControlPoint(const QByteArray &request);
    bool writeCpsControlPoint(const QByteArray &request);

    int connections = 0;
    int disconnections = 0;
    int rscCount = 0;
    int cpsCount = 0;
    runningspeed::sample lastRsc;
    cyclingpower::sample lastCps;
    QByteArray lastRscBytes;
    QByteArray lastCpsBytes;
    QByteArray rscFeature;
    QByteArray rscLocation;
    QByteArray cpsFeature;
    QByteArray cpsLocation;
    QList<QByteArray> answers;
    QList<QBluetoothUuid> servicesFound;

signals:
    void debug(QString line);
    // Connected, subscribed and read: measurements flow from now on.
    void readyToRide();
    void linkLost();
    void rscMeasurement(double speed, int cadence, double distance);
    void powerMeasurement(int power, int crankRevolutions, int lastCrankEventTime);
    void answered(QByteArray answer);

private:
    void scan();
    void deviceDiscovered(const QBluetoothDeviceInfo &info);
    void discoveryFinished();
    void serviceStateChanged(leremoteservice *service, QLowEnergyService::ServiceState state);
    void valueArrived(leremoteservice *service, const gattcharacteristic &c, const QByteArray &value);
    void valueRead(leremoteservice *service, const gattcharacteristic &c, const QByteArray &value);
    void subscribe(leremoteservice *service, quint16 characteristic, const QByteArray &cccd);
    bool writeTo(quint16 serviceId, quint16 characteristic, const QByteArray &request);
    void checkReady();
    void linkDisconnected();
    void tearDown();

    radio *air;
    devicescanner *scanner = nullptr;
    lecentral *central = nullptr;
    QList<QPointer<leremoteservice>> services;
    int pendingDetails = 0;
    int pendingSubscriptions = 0;
    int pendingReads = 0;
    bool ready = false;
    bool autoReconnect = true;
    bool verbose = true;
    QBluetoothAddress peerAddress;
    QTimer rescanTimer;
};
