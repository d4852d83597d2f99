#pragma once

#include "bike.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QDateTime>

class blelink;
class ftmsclient;

// A machine that speaks the Fitness Machine Service itself and that PaceRelay publishes as a
// bike: an indoor bike (Indoor Bike Data), and, as the nearest kind the bridge publishes, a rower
// (Rower Data: the stroke rate as the cadence) or a cross trainer (Cross Trainer Data: the step
// rate as the cadence). Resistance requests go to its control point in its own 0.1 steps, held
// to the user's limits and the machine's range; start and stop too.
class ftmsbike : public bike
{
    Q_OBJECT
public:
    // data: the characteristic the machine is read from (ftmsdata's IndoorBikeData, RowerData
    // or CrossTrainerData).
    ftmsbike(quint16 data, bool noWriteResistance, bool noHeartService, uint8_t resistanceOffset,
             uint8_t resistanceGain);

    bool connected() override;
    // As its Feature says, once read.
    bool takesRequest(quint8 op) const override;
    uint16_t watts() override { return power; }
    bool rowed() const override;
    bool strode() const override;
    ftmsclient *client() const { return control; }

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override;

private:
    void update();
    void notified(const QBluetoothUuid &characteristic, const QByteArray &value);

    quint16 data;
    bool noWriteResistance;
    bool noHeartService;
    uint8_t resistanceOffset;
    uint8_t resistanceGain;
    uint16_t power = 0;
    // The crank's turns counted from the cadence, for the cadence sensor PaceRelay publishes.
    double turns = 0;
    QDateTime lastData;
    blelink *link = nullptr;
    ftmsclient *control = nullptr;
};
