#pragma once

#include "bluetoothdevice.h"

#include <optional>

class treadmill : public bluetoothdevice
{
    Q_OBJECT
public:
    treadmill();
    ~treadmill() override;

    uint8_t fanSpeed() override;
    bool connected() override;
    DeviceType deviceType() override;
    virtual double currentInclination();
    virtual double elevationGain();
    // Estimated running power of a runner of this weight in kilograms.
    uint16_t watts(double weight);

    double elevationMeters = 0;
    double inclinationPercent = 0;
    // Pending targets, km/h and percent: none until a command latches one.
    std::optional<double> requestedSpeed;
    std::optional<double> requestedInclination;

public slots:
    virtual void changeSpeed(double speed);
    virtual void changeInclination(double inclination);
    virtual void changeSpeedAndInclination(double speed, double inclination);

signals:
    void tapeStarted();

protected:
    // The request held into the machine's range, said in the log when it was; false, and nothing
    // to request, when the value is not a finite number.
    bool machineTarget(double &value, bool incline);
};
