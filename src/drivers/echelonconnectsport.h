#pragma once

#include "bike.h"
#include "gattwrite.h"

#include <QBluetoothDeviceInfo>
#include <QTimer>

class blelink;
class virtualbike;
struct echelonstate;

// The Echelon Connect Sport bike ("ECH-SPORT..."). It is polled with a counter-stamped frame; its
// status notifications carry the cadence, from which speed, distance, crank revolutions and power
// are derived. The bike takes no resistance command: requests are only logged.
class echelonconnectsport : public bike
{
    Q_OBJECT
public:
    echelonconnectsport(bool noWriteResistance, bool noHeartService);

    bool connected() override;
    uint16_t watts() override;
    // The crank count goes on from the session's.
    void setSession(session *s) override;

    QTimer *refresh = nullptr;
    bool initDone = false;
    // The last notification taken in, to drop exact repeats. Kept per driver: a new driver has no
    // values yet, so the machine's first frame after a reconnection must not be taken for a repeat.
    QByteArray lastPacket;
    bool noWriteResistance;
    bool noHeartService;
    // The published count unwrapped; crankRevolutions holds it as a sensor's 16-bit count.
    double crankRevolutionsTotal = 0;
    blelink *link = nullptr;

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override;
    void update();

private:
    void characteristicChanged(const QByteArray &newValue);
    gattwrite::outcome writeCharacteristic(const QByteArray &bytes, const QString &info, bool quiet, bool awaitReply);
    gattwrite::outcome sendPoll();
    // False when the link went away in the middle of the sequence.
    bool btinit();
    // What the session carries for this family.
    echelonstate &carry();
};
