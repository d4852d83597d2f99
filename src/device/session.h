#pragma once

#include "bridgeoptions.h"
#include "echelonframes.h"
#include "heartsource.h"
#include "relayshare.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <memory>

class bluetoothdevice;

// The Domyos treadmill. A belt that was running resumes at its speed after a reconnection (held
// to the user's limits), and the distance covered meanwhile is counted.
struct domyostreadmillstate
{
    double lastSpeed = 0;
    double lastInclination = 0;
    QByteArray lastPacket;
    // Stopped by us, from whichever side the stop came: until a start no target carries a
    // speed. A belt seen moving off again after it stood was started on the console (its
    // start key may have been lost with a status frame) and is no longer held.
    bool beltStopped = false;
    bool stoodSinceStop = false;
    // The machine's last report had the belt moving: only such a belt is set going again after a
    // reconnection. The last speed alone says nothing, as it outlives a stop on the console.
    bool beltRunning = false;
    // The tick's clock and display counter, and the status frames' clock.
    QDateTime tickLastTime;
    uint8_t displayTicks = 0;
    bool tickFirst = false;
    QDateTime statusLastTime;
    bool statusFirst = false;
};

// The Domyos bike: a replaced driver compares with the last frame it saw, and the crank count
// and its time go on as a cadence sensor's would (a receiver reads a count that starts again
// at 0 as a wrap, that is as a huge cadence).
struct domyosbikestate
{
    QByteArray lastPacket;
    QDateTime tickLastTime;
    bool tickFirst = false;
    uint8_t displayTicks = 0;
    QDateTime lastRefresh;
    double crankRevolutions = 0;
    uint16_t crankEventTime = 0;
};

// The Echelon bike: the count integrated from the cadence, and the pair last published, which
// a new driver shows until its bike's first status instead of a count of 0.
struct echelonstate
{
    uint8_t pollCounter = 1;
    echelonframes::crank crankLocal;
    echelonframes::crank crankPublished;
    QDateTime tickLastTime;
    QDateTime lastRefresh;
};

// What lives across reconnections. The manager keeps one for its whole run and hands it to every
// driver it makes, so the next driver of a machine carries on where the last one stopped; a
// driver built on its own has a fresh one of its own. The PaceRelay the drivers share goes with
// the session: the program's manager, and with it its session, lives until the process ends.
class session : public QObject
{
public:
    session();
    ~session() override;

    // What the user chose for the bridge; set by the manager before its first driver.
    bridgeoptions options;
    // What each family's drivers carry on with.
    domyostreadmillstate domyosTreadmill;
    domyosbikestate domyosBike;
    echelonstate echelon;
    // Whose heart rate every driver shows: a heart strap's, when the manager has one, goes on
    // from driver to driver.
    heartsource heart;

    // The sharing of PaceRelay among the drivers, once the first of them published its machine;
    // null before. The session owns it.
    relayshare *relays() const { return sharing.get(); }
    void setRelays(std::unique_ptr<relayshare> s);
    // A driver whose machine is gone no longer feeds the training application.
    void release(bluetoothdevice *driver);

private:
    std::unique_ptr<relayshare> sharing;
};
