#pragma once

#include "bike.h"
#include "cyclingdata.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QDateTime>

#include <optional>

class blelink;

// A Cycling Power sensor or a Cycling Speed and Cadence sensor, taken as an exercise bike: the
// power (a power sensor's), the cadence from the crank's revolutions, and the speed from the
// wheel's revolutions when the sensor sends them, else from the power by
// cyclingdata::speedFromPower. These sensors take no command: requests are only logged.
class cyclingsensor : public bike
{
    Q_OBJECT
public:
    enum kind { Power, Cadence };
    cyclingsensor(kind k, bool noHeartService);

    bool connected() override;
    // No target: a sensor only measures.
    bool takesRequest(quint8 op) const override;
    uint16_t watts() override { return power; }

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override;

private:
    void update();
    void measured(const QBluetoothUuid &characteristic, const QByteArray &value);

    kind sensor;
    bool noHeartService;
    uint16_t power = 0;
    std::optional<cyclingdata::revolutions> lastCrank, lastWheel;
    // When the crank or the wheel last moved: a sensor repeats its last event while standing.
    QDateTime crankMoved, wheelMoved, lastMeasure;
    blelink *link = nullptr;
};
