#pragma once

#include "bike.h"
#include "treadmill.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class bluetooth;
class simradio;
class sampleperipheral;

// A treadmill whose speed the test sets and which records every command it receives, in order,
// as "speed 10", "inclination 2", "speedinclination 10 2", "start", "stop".
class testtreadmill : public treadmill
{
    Q_OBJECT
public:
    double speed = 0;
    QStringList calls;
    // Runs after each command is recorded, as a slot that does more than latch would.
    std::function<void()> onCommand;

    double currentSpeed() override { return speed; }
    void start() override;
    void stop() override;
    void changeSpeed(double s) override;
    void changeInclination(double i) override;
    void changeSpeedAndInclination(double s, double i) override;
    // How many connections reach the start signal, so tests can tell a doubled wiring.
    int tapeStartedReceivers() { return receivers(SIGNAL(tapeStarted())); }
    void pressStart() { emit tapeStarted(); }
};

// A bike: no speed or inclination slots, its own start signal.
class testbike : public bike
{
    Q_OBJECT
public:
    double speed = 0;
    QStringList calls;

    double currentSpeed() override { return speed; }
    void start() override;
    void stop() override;
    void changeResistance(int8_t r) override;
    int bikeStartedReceivers() { return receivers(SIGNAL(bikeStarted())); }
    void pressStart() { emit bikeStarted(); }
};

// The discovery manager on a simulated air with one advertised machine, whose driver is a test
// machine: a Domyos treadmill name gives a testtreadmill, a Domyos bike name a testbike. The
// radio and the driver factory are installed for the rig's lifetime; an empty name puts no
// machine on the air, so the manager keeps scanning without a driver.
class machinerig
{
public:
    explicit machinerig(const QString &advertisedName = QStringLiteral("Domyos-TC-0398"));
    ~machinerig();

    // Runs the event loop until the manager has created the driver; false on time-out.
    bool waitForDriver(int timeoutMs = 5000);
    testtreadmill *treadmillDriver() const;
    testbike *bikeDriver() const;

    std::unique_ptr<simradio> air;
    std::unique_ptr<sampleperipheral> machine;
    std::unique_ptr<bluetooth> manager;
};
