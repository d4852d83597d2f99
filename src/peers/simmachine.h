#pragma once

#include <QBluetoothAddress>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QLowEnergyAdvertisingData>
#include <QLowEnergyServiceData>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "lelocalservice.h"

#include <cstdint>

class leperipheral;
class lelocalservice;
class gattcharacteristic;

// The common part of every simulated BLE fitness machine, written against the radio seam so it
// runs on whatever radio is current. It advertises a name and one service, takes one central at
// a time, adds its service again and advertises after every link loss (as a machine does once
// its app is gone), and keeps simple physics: belt or flywheel speed, incline, resistance and the
// rider's cadence move towards their targets at a set rate; distance, time, calories and heart
// rate accumulate. A test can press the machine's buttons and inject faults.
//
// A family's machine derives from this, gives its service and its protocol (serviceData(),
// received()), reads the physics when it builds its answers, and calls powerOn() at the end of
// its constructor.
class simmachine : public QObject
{
    Q_OBJECT
public:
    struct limits
    {
        double minSpeed = 0, maxSpeed = 22;     // km/h
        double minIncline = 0, maxIncline = 15; // percent
        int minResistance = 1, maxResistance = 15;
        double maxCadence = 160; // rpm
    };
    // How fast each quantity moves towards its target, per second.
    struct rates
    {
        double speed = 1.5;    // km/h
        double incline = 0.5;  // percent
        double resistance = 4; // levels
        double cadence = 30;   // rpm
        double heart = 2;      // bpm
    };

    // A null address lets the radio choose one.
    explicit simmachine(const QString &name, const QBluetoothAddress &address = QBluetoothAddress(),
                        QObject *parent = nullptr);
    ~simmachine() override;

    QString name() const { return m_name; }
    QBluetoothAddress address() const;
    leperipheral *peripheral() const { return m_controller; }
    bool isConnected() const;
    bool isAdvertising() const;
    bool isPoweredOn() const { return m_powered; }

    // Switched on, the machine advertises; switched off it drops its link and goes quiet.
    void powerOn();
    void powerOff();

    // Physics. Targets are clamped to the limits.
    double speed() const { return m_speed; }
    double targetSpeed() const { return m_targetSpeed; }
    void setTargetSpeed(double kmh);
    double incline() const { return m_incline; }
    double targetIncline() const { return m_targetIncline; }
    void setTargetIncline(double percent);
    int resistance() const { return m_resistance; }
    int targetResistance() const { return m_targetResistance; }
    void setTargetResistance(int level);
    // The rider's cadence, which the flywheel follows.
    double cadence() const { return m_cadence; }
    double targetCadence() const { return m_targetCadence; }
    void setCadence(double rpm);
    double distance() const { return m_distance; }
    double calories() const { return m_calories; }
    double elapsed() const { return m_elapsed; }
    uint8_t heart() const;
    // A fixed heart rate, or -1 for the built-in model (0 = no chest strap).
    void setHeart(int bpm) { m_heartOverride = bpm; }
    limits machineLimits() const { return m_limits; }
    void setLimits(const limits &l);
    rates machineRates() const { return m_rates; }
    void setRates(const rates &r) { m_rates = r; }
    // Moves the physics on by this many seconds; the machine's own timer calls it every 100 ms.
    void advance(double seconds);
    // Puts the physics at its targets at once (tests that do not care about ramps).
    void settle();

    // Buttons: the press is reported in the machine's next report, in its protocol's code.
    void pressButton(int code);
    int pendingButtons() const { return m_buttons.size(); }

    // Faults.
    void dropLink();
    // The next write from the central arrives and the link drops before it is answered.
    void dropLinkOnNextWrite() { m_dropOnWrite = true; }
    // A silent machine keeps its link and takes writes, but sends nothing.
    void setSilent(bool silent) { m_silent = silent; }
    bool isSilent() const { return m_silent; }
    // Sends these bytes on the notify characteristic as if the machine had said them.
    void sendGarbage(const QByteArray &bytes);
    // Sends this many random bytes.
    void sendGarbage(int length);
    // Wait before advertising again after a link loss (default 0: at once).
    void setReadvertiseDelay(int ms) { m_readvertiseDelay = ms; }

    // What happened, for tests.
    QList<QByteArray> writes() const { return m_writes; }
    // How many of the last writes and frames each history keeps; a long-running simulation keeps
    // a short one, so its memory does not grow for the whole first hour.
    int historyLimit() const { return m_historyLimit; }
    void setHistoryLimit(int entries);
    void clearWrites() { m_writes.clear(); }
    int connections() const { return m_connections; }
    int linkLosses() const { return m_linkLosses; }

signals:
    void centralConnected();
    void centralDisconnected();
    // A central's write arrived (after the machine acted on it).
    void written(const QByteArray &value);

protected:
    // The machine's one service; asked again every time it is added.
    virtual QLowEnergyServiceData serviceData() const = 0;
    // A central wrote this value.
    virtual void received(const QBluetoothUuid &characteristic, const QByteArray &value) = 0;
    // The link is gone (before the machine advertises again).
    virtual void linkLost() {}
    // The advertisement; by default the name and the service.
    virtual QLowEnergyAdvertisingData advertisingData() const;
    // Mechanical power in watts, for calories and the heart model; by default a 75 kg runner.
    virtual double power() const;
    // Run on every physics step after the common quantities moved (a bike turns cadence into speed).
    virtual void step(double seconds) { Q_UNUSED(seconds) }

    // Sends value to the subscribed central; false when silent, unconnected or not subscribed.
    bool notify(const QBluetoothUuid &characteristic, const QByteArray &value);
    // The characteristic notifications go out on: the first one that notifies or indicates.
    QBluetoothUuid notifyCharacteristic() const;
    // The next button pressed, or -1.
    int takeButton();
    lelocalservice *service() const { return m_service; }
    // Set the belt or flywheel directly (a bike's road speed from its cadence).
    void setSpeedNow(double kmh) { m_speed = kmh; }

private:
    void advertise();
    void onWrite(const gattcharacteristic &characteristic, const QByteArray &value);
    void onDisconnected();
    void tick();

    QString m_name;
    leperipheral *m_controller;
    QPointer<lelocalservice> m_service;
    bool m_powered = false;
    bool m_silent = false;
    bool m_dropOnWrite = false;
    int m_readvertiseDelay = 0;
    int m_connections = 0;
    int m_linkLosses = 0;
    QList<QByteArray> m_writes;
    int m_historyLimit = 5000;
    QList<int> m_buttons;

    limits m_limits;
    rates m_rates;
    double m_speed = 0, m_targetSpeed = 0;
    double m_incline = 0, m_targetIncline = 0;
    int m_resistance = 1, m_targetResistance = 1;
    double m_resistanceStep = 0;
    double m_cadence = 0, m_targetCadence = 0;
    double m_distance = 0, m_calories = 0, m_elapsed = 0;
    double m_heartModel = 65;
    int m_heartOverride = -1;

    QTimer m_physics;
    QElapsedTimer m_clock;
};
