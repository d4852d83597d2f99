#pragma once

#include "airscope.h"
#include "bridgeoptions.h"
#include "logcapture.h"
#include "trainprogram.h"
#include "workplace.h"

#include <QBluetoothAddress>
#include <QByteArray>

#include <memory>

class bluetooth;
class simtrainingapp;

// The set-up, once for the process, of a test that runs drivers and PaceRelay on the simulated
// air: PaceRelay lives for the process, and so does the air it is on. A test class takes this as
// a second base, so that its functions use capture and air as members of their own.
class bridgebench
{
protected:
    // In initTestCase(): a working directory of its own made current, the log captured from now on
    // (the test runner has installed its own message handler by then) and the air installed until
    // the test object goes. False when the directory could not be made.
    bool openBench();

    // Writes a request into the application's control point and waits for its answer: "80 op
    // result", or what went wrong.
    static QByteArray ask(simtrainingapp &app, const QByteArray &request);
    // The application's own address on the air, as PaceRelay sees it.
    static QBluetoothAddress addressOf(const simtrainingapp &app);

    // The bridge's options with -full-ftms, the rest as by default.
    static bridgeoptions complete();
    // A program's row that sets the speed as well as the inclination.
    static trainrow forcedRow(int seconds, double speed, double incline);
    // A program of these rows on its own timer, started as the window's Start button does; the
    // log is captured afresh from just before the start.
    std::unique_ptr<trainprogram> startProgram(bluetooth &manager, const QList<trainrow> &rows);

    workplace place;
    std::unique_ptr<logcapture> capture;
    airscope air;
};
