#pragma once

#include "bike.h"

#include <QBluetoothDeviceInfo>
#include <QTimer>

#include <cstdint>

class blelink;
class virtualbike;
struct domyosbikestate;

// The driver of Domyos bikes: the same console protocol as the treadmill, with the resistance
// as target, two display pages, crank revolutions for the cycling profiles and a power estimate
// from cadence and resistance.
class domyosbike : public bike
{
    Q_OBJECT
public:
    domyosbike(bool noWriteResistance = false, bool noHeartService = false, bool testResistance = false,
               uint8_t bikeResistanceOffset = 4, uint8_t bikeResistanceGain = 1);

    bool connected() override;
    uint16_t watts() override;
    // The crank count goes on from the session's.
    void setSession(session *s) override;

    QTimer *pollTimer;
    bool noWriteResistance;
    bool noHeartService;
    bool testResistance;
    uint8_t bikeResistanceOffset;
    uint8_t bikeResistanceGain;
    bool discoveryStopped = false;

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override;
    void searchingStop();

private slots:
    void update();

private:
    // Each returns false when the link went away during it: the caller stops there.
    bool writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet, bool awaitReply);
    bool writeFrame(const QByteArray &frame, const QString &info, bool tailAwaitsReply);
    bool forceResistance(int8_t level);
    bool updateDisplay(uint16_t elapsed);
    bool btinit_changyow(bool startTape);
    void characteristicChanged(const QByteArray &newValue);
    void parseStatus(const QByteArray &frame);
    void attachVirtualDevice();
    // What the session carries for this family.
    domyosbikestate &carry();

    blelink *link;
    bool initDone = false;
};
