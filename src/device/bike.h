#pragma once

#include "bluetoothdevice.h"

#include <optional>

class bike : public bluetoothdevice
{
    Q_OBJECT
public:
    bike();
    ~bike() override;

    uint8_t fanSpeed() override;
    bool connected() override;
    DeviceType deviceType() override;
    virtual int8_t currentResistance();
    virtual uint8_t currentCadence();
    virtual double currentCrankRevolutions();
    virtual uint16_t lastCrankEventTime();
    virtual uint16_t watts();
    // A machine published as a bike that is rowed (a rower) or strode (a cross trainer).
    virtual bool rowed() const { return false; }
    virtual bool strode() const { return false; }

    uint8_t cadenceRpm = 0;
    int8_t resistanceLevel = 0;
    uint16_t crankEventTime = 0;
    // The pending resistance command: none until a command latches one.
    std::optional<int8_t> requestedResistance;
    double crankRevolutions = 0;

    // The pending level, if there is one; nothing is pending afterwards.
    bool takeRequestedResistance(int8_t &level);

public slots:
    virtual void changeResistance(int8_t res);

signals:
    void bikeStarted();
};
