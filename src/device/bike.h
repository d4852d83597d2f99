#pragma once

#include "bluetoothdevice.h"

class bike : public bluetoothdevice
{
    Q_OBJECT
public:
    bike();

    uint8_t fanSpeed() override;
    bool connected() override;
    DeviceType deviceType() override;
    virtual int8_t currentResistance();
    virtual uint8_t currentCadence();
    virtual double currentCrankRevolutions();
    virtual uint16_t lastCrankEventTime();
    virtual uint16_t watts();

    uint8_t cadenceRpm = 0;
    int8_t resistanceLevel = 0;
    uint16_t crankEventTime = 0;
    int8_t requestedResistance = -1;
    double crankRevolutions = 0;

public slots:
    virtual void changeResistance(int8_t res);

signals:
    void bikeStarted();
};
