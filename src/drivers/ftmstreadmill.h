#pragma once

#include "treadmill.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>

class blelink;
class ftmsclient;

// A treadmill that speaks the Fitness Machine Service itself. Its Treadmill Data gives the belt's
// speed, inclination, distance, energy, heart rate and time; requests go to its control point
// (speed and inclination as its features allow, start and stop), held to the user's limits.
class ftmstreadmill : public treadmill
{
    Q_OBJECT
public:
    explicit ftmstreadmill(bool noHeartService);

    bool connected() override;
    // As its Feature says, once read.
    bool takesRequest(quint8 op) const override;
    ftmsclient *client() const { return control; }

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override;

private:
    void update();
    void notified(const QBluetoothUuid &characteristic, const QByteArray &value);

    bool noHeartService;
    blelink *link = nullptr;
    ftmsclient *control = nullptr;
};
