#pragma once

#include "requestlimits.h"

#include <QBluetoothAddress>
#include <QByteArray>
#include <QList>
#include <QtGlobal>

// The control point of the complete Fitness Machine profile (-full-ftms) as the standard has a
// client use it: control must be requested first, every request gets a result code, and what a
// request changed is then notified as Fitness Machine Status and Training Status. Pure: bytes in,
// decisions and bytes out; the profile carries them out on the machine.
//
// One central holds control at a time: another one's Request Control, and its requests that need
// control, get Control Not Permitted until the holder resets or leaves. A null address stands for
// a central the stack does not name; with one central served that is always the same one.
class ftmscontrol
{
public:
    enum family { Treadmill, Bike };

    // Result codes beyond those of controlpoint, and the status and training values sent.
    enum : quint8 { ControlNotPermitted = 0x05 };
    enum status : quint8 {
        StatusReset = 0x01,
        StoppedOrPausedByUser = 0x02,
        StartedOrResumedByUser = 0x04,
        TargetSpeedChanged = 0x05,
        TargetInclineChanged = 0x06,
        TargetResistanceChanged = 0x07,
        SimulationParametersChanged = 0x12,
        ControlPermissionLost = 0xFF,
    };
    enum training : quint8 { Idle = 0x01, ManualMode = 0x0D };

    // The limits published in the Supported ... Range characteristics, in the units of the air:
    // speed 0.01 km/h, inclination 0.1 %, resistance 0.1. They are the machine's, lowered to the
    // user's own limits where those are lower.
    struct range
    {
        int minimum;
        int maximum;
        int increment;
    };
    static range speedRange(const requestlimits &limits);
    static range inclinationRange(const requestlimits &limits);
    static range resistanceRange(const requestlimits &limits);
    // What the machine itself takes, whatever the user's limits.
    static range machineSpeedRange();
    static range machineInclinationRange();
    static range machineResistanceRange();
    // The range characteristic's bytes: minimum, maximum (signed or not as the field is) and
    // increment, 16 bits each.
    static QByteArray rangeValue(const range &r);

    struct outcome
    {
        enum action { None, SetSpeed, SetInclination, SetResistance, Simulation, Start, Stop, Pause, Reset };
        action what = None;
        quint8 op = 0;
        quint8 result = 0;           // 0 for an empty write: nothing to answer
        QList<QByteArray> statuses;  // Fitness Machine Status values, after the answer
        QByteArray trainingStatus;   // the new Training Status value; empty when unchanged
        double speed = 0;            // km/h
        double inclination = 0;      // percent
        int level = 0;               // resistance level (0.1 units / 10, as the default profile)
        double grade = 0;            // percent
        bool released = false;       // the holder gave control up (Reset)
        bool aboveLimit = false;     // refused only because of the user's limit
        QByteArray response() const; // 80, op, result; empty without a result
    };

    // Requests are held to the user's limits.
    explicit ftmscontrol(family f, const requestlimits &limits = requestlimits()) : kind(f), limits(limits) {}

    // A write to the control point, as controlpoint::decode reads it.
    outcome handle(const QByteArray &write, const QBluetoothAddress &central = QBluetoothAddress());
    // What the machine does, seen in its data once a second (a treadmill's belt moving, a bike's
    // flywheel turning). A start or a stop that no request announced was made on the machine
    // itself: it comes out as the user's status, with the new Training Status. A change a
    // request already announced gives nothing.
    outcome observed(bool moving);
    // Every central left; the next one requests control again.
    void centralLeft();
    // This central left; true when it held control, which is free now.
    bool centralLeft(const QBluetoothAddress &central);
    // A request carried out failed on the machine's side (no machine attached): the answer
    // becomes Operation Failed and nothing is notified.
    static void failed(outcome &o);
    // A request the machine itself does not take (its features say so): the answer becomes Op
    // Code Not Supported, nothing is notified and nothing is carried out.
    static void notTaken(outcome &o);

    bool inControl() const { return controlled; }
    QBluetoothAddress holder() const { return owner; }
    quint8 currentTraining() const { return trainingNow; }
    static QByteArray trainingStatusValue(quint8 value);

private:
    outcome changed(outcome o, quint8 newTraining);

    family kind;
    requestlimits limits;
    bool controlled = false;
    QBluetoothAddress owner;
    quint8 trainingNow = Idle;
    bool seenMoving = false;
    bool announcedMoving = false;
};
