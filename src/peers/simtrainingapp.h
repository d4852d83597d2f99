#pragma once

#include "controlpoint.h"
#include "fitnessdata.h"
#include "ftmsdata.h"
#include "gattcharacteristic.h"
#include "gattdescriptor.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>

class devicescanner;
class lecentral;
class leremoteservice;
class radio;

// A training application on the air, written against the seam like any central: it scans for
// "PaceRelay", connects, discovers the services, reads the feature characteristic, subscribes to
// every value (and to the bike's control-point indications), decodes what arrives and can write
// any control-point request. When the link drops it scans and connects again, as real
// applications do. It can ride a short built-in session so that -simulate shows the whole loop.
//
// What tests read (all counters start at 0 and only grow):
//   connections, disconnections      links made and lost
//   treadmillDataCount, indoorBikeDataCount, cscCount, heartRateCount
//                                    notifications decoded, per characteristic
//   responses                        every control-point indication, decoded, in arrival order
//   requestsSent, requestsConfirmed  control-point writes made and acknowledged by the stack
//   subscriptionsConfirmed           CCCD writes acknowledged by the stack
//   lastTreadmill, lastBike, lastCsc, lastHeart   the last decoded value of each kind
//   lastRaw[uuid]                    the last bytes received on each characteristic
//   feature, resistanceRange, sensorLocation      bytes read at connection
//   servicesFound                    services of the last discovery
//   speedRange, inclinationRange, trainingStatus   read at connection when published
//   statuses                         every Fitness Machine Status notified, in arrival order
//   scResponses                      every SC Control Point indication
//   refusal                          why a strict application gave up on PaceRelay; empty if not
//
// Strict, it is an application written to the FTMS standard: it needs the control point's
// indications and gives up on a Fitness Machine service without them.
//   sessionStepsSent                 steps of the built-in session written so far
class simtrainingapp : public QObject
{
    Q_OBJECT
public:
    enum profile { Unknown, TreadmillProfile, BikeProfile, CadenceSensorProfile, RowerProfile, CrossTrainerProfile };
    Q_ENUM(profile)
    // Which built-in session to ride once ready: none, the one that suits the profile found, or
    // a fixed one (a treadmill session sent to a bike shows the bike's refusals).
    enum session { NoSession, AutomaticSession, TreadmillSession, BikeSession };
    Q_ENUM(session)

    // What the application reads of the Treadmill Data and Indoor Bike Data it decodes.
    struct treadmillsample
    {
        quint32 flags = 0;
        bool hasSpeed = false;
        double speed = 0; // km/h
        bool hasInclination = false;
        double inclination = 0; // percent
        double rampAngle = 0;   // degrees
        bool hasHeart = false;
        int heart = 0;
        bool hasElapsed = false;
        int elapsed = 0; // s
    };
    struct bikesample
    {
        quint32 flags = 0;
        bool hasSpeed = false;
        double speed = 0; // km/h
        bool hasCadence = false;
        double cadence = 0;     // rpm
        quint16 cadenceRaw = 0; // 0.5 rpm
        bool hasResistance = false;
        int resistance = 0;
        bool hasPower = false;
        int power = 0; // W
        bool hasHeart = false;
        int heart = 0;
        bool hasElapsed = false;
        int elapsed = 0; // s
    };

    // On the given radio, or the current one.
    explicit simtrainingapp(QObject *parent = nullptr, radio *air = nullptr);
    ~simtrainingapp() override;

    // Starts scanning for PaceRelay; connects as soon as it is found.
    void start();
    // Drops the link from this side; with autoReconnect it comes back by itself.
    void disconnectFromPeer();

    bool isReady() const { return ready; }
    profile foundProfile() const { return found; }
    lecentral *link() const { return central; }

    // Writes a request to the control point (Fitness Machine, or SC in the cadence-sensor
    // profile). False when there is no such characteristic on the current link.
    bool writeControlPoint(const QByteArray &request);
    bool writeScControlPoint(const QByteArray &request);
    // Turns one characteristic's notifications or indications off or on again while the link
    // stays up, as an application that stops listening. False when the current link has no such
    // characteristic.
    bool setSubscribed(quint16 characteristic, bool on);

    void setSession(session s) { sessionKind = s; }
    void setSessionStepMs(int ms) { sessionStepMs = ms; }
    void setAutoReconnect(bool on) { autoReconnect = on; }
    // How many of the last answers responses keeps.
    void setHistoryLimit(int entries) { responseHistory = std::max(1, entries); }
    // Only this PaceRelay, when several are on the air (a null address: the first one found).
    void setPeerAddress(const QBluetoothAddress &address) { peerAddress = address; }
    // With a peer address: rides the machine there whatever its name, as an application paired
    // with a machine of its own does.
    void setAnyPeerName(bool on) { anyPeerName = on; }
    // Log every decoded notification (the -simulate log), or only requests and answers.
    void setVerbose(bool on) { verbose = on; }
    void setStrict(bool on) { strict = on; }

    int connections = 0;
    int disconnections = 0;
    int treadmillDataCount = 0;
    int indoorBikeDataCount = 0;
    int cscCount = 0;
    int heartRateCount = 0;
    int requestsSent = 0;
    int requestsConfirmed = 0;
    int subscriptionsConfirmed = 0;
    int sessionStepsSent = 0;
    QList<controlpoint::responseinfo> responses;
    treadmillsample lastTreadmill;
    bikesample lastBike;
    fitnessdata::cscsample lastCsc;
    // The last Rower Data and Cross Trainer Data decoded.
    ftmsdata::values lastRower, lastCrossTrainer;
    fitnessdata::heartsample lastHeart;
    QHash<QBluetoothUuid, QByteArray> lastRaw;
    QByteArray feature;
    QByteArray resistanceRange;
    QByteArray sensorLocation;
    QByteArray speedRange;
    QByteArray inclinationRange;
    QByteArray trainingStatus;
    QList<QByteArray> statuses;
    QList<QByteArray> scResponses;
    QString refusal;
    QList<QBluetoothUuid> servicesFound;
    QBluetoothDeviceInfo peer;

signals:
    void debug(QString string);
    // Connected, subscribed and the feature read: values and requests flow from now on.
    void readyToRide();
    void linkLost();
    void treadmillData(double speed, double inclination, double rampAngle, int heart);
    void indoorBikeData(double speed, double cadence, int resistance, int power, int heart);
    void cscMeasurement(int crankRevolutions, int lastCrankEventTime);
    void heartRate(int heart);
    void controlPointResponse(int requestOp, int result);

private slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &info);
    void linkConnected();
    void linkDisconnected();
    void discoveryFinished();
    void sessionStep();

private:
    void scan();
    void serviceStateChanged(leremoteservice *service, QLowEnergyService::ServiceState state);
    void valueArrived(const gattcharacteristic &characteristic, const QByteArray &value);
    void valueRead(const gattcharacteristic &characteristic, const QByteArray &value);
    void subscribe(leremoteservice *service, quint16 characteristic, const QByteArray &cccd);
    void checkReady();
    void tearDown();
    QList<QByteArray> sessionSteps() const;
    leremoteservice *serviceFor(quint16 uuid) const;

    radio *air;
    devicescanner *scanner = nullptr;
    lecentral *central = nullptr;
    QList<QPointer<leremoteservice>> services;
    int responseHistory = 10000;
    int pendingDetails = 0;
    int pendingSubscriptions = 0;
    int pendingReads = 0;
    bool ready = false;
    bool connecting = false;
    profile found = Unknown;
    session sessionKind = NoSession;
    int sessionStepMs = 3000;
    int sessionIndex = 0;
    bool autoReconnect = true;
    QBluetoothAddress peerAddress;
    bool anyPeerName = false;
    bool verbose = true;
    bool strict = false;
    QTimer sessionTimer;
    QTimer rescanTimer;
};
