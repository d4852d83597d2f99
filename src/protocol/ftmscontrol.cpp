#include "ftmscontrol.h"

#include "controlpoint.h"
#include "requestlimits.h"

#include <algorithm>
#include <cmath>

namespace {
void putU16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xff));
    out.append(char(v >> 8));
}

bool inside(int value, const ftmscontrol::range &r)
{
    return value >= r.minimum && value <= r.maximum;
}

// The machine's range with its maximum lowered to a limit in the range's units (negative: none),
// on the range's own steps and never below its minimum.
ftmscontrol::range lowered(ftmscontrol::range r, double limit)
{
    if (limit < 0)
        return r;
    const int steps = int(std::floor((limit - r.minimum) / r.increment + 1e-6));
    r.maximum = std::min(r.maximum, r.minimum + std::max(0, steps) * r.increment);
    return r;
}

// Out of range: refused; the answer says whether the machine would have taken it.
bool refused(int raw, const ftmscontrol::range &limited, const ftmscontrol::range &machine, ftmscontrol::outcome &o)
{
    if (inside(raw, limited))
        return false;
    o.result = controlpoint::InvalidParameter;
    o.aboveLimit = inside(raw, machine);
    return true;
}
} // namespace

// What the drivers take (requestlimits), in the units of the air.
ftmscontrol::range ftmscontrol::machineSpeedRange()
{
    return {int(requestlimits::machineMinMovingSpeed * 100), int(requestlimits::machineMaxSpeed * 100), 10};
}

ftmscontrol::range ftmscontrol::machineInclinationRange()
{
    return {int(requestlimits::machineMinIncline * 10), int(requestlimits::machineMaxIncline * 10), 1};
}

ftmscontrol::range ftmscontrol::machineResistanceRange()
{
    return {requestlimits::machineMinResistance * 10, requestlimits::machineMaxResistance * 10, 10};
}

ftmscontrol::range ftmscontrol::speedRange(const requestlimits &l)
{
    return lowered(machineSpeedRange(), l.maxSpeed < 0 ? -1 : l.maxSpeed * 100);
}

ftmscontrol::range ftmscontrol::inclinationRange(const requestlimits &l)
{
    return lowered(machineInclinationRange(), l.maxIncline < 0 ? -1 : l.maxIncline * 10);
}

ftmscontrol::range ftmscontrol::resistanceRange(const requestlimits &l)
{
    return lowered(machineResistanceRange(), l.maxResistance < 0 ? -1 : l.maxResistance * 10.0);
}

QByteArray ftmscontrol::rangeValue(const range &r)
{
    QByteArray out;
    putU16(out, quint16(r.minimum));
    putU16(out, quint16(r.maximum));
    putU16(out, quint16(r.increment));
    return out;
}

QByteArray ftmscontrol::trainingStatusValue(quint8 value)
{
    // Flags 0: no status string.
    QByteArray out;
    out.append(char(0x00));
    out.append(char(value));
    return out;
}

QByteArray ftmscontrol::outcome::response() const
{
    return result ? controlpoint::response(op, result) : QByteArray();
}

void ftmscontrol::failed(outcome &o)
{
    o.result = controlpoint::OperationFailed;
    o.statuses.clear();
    o.trainingStatus.clear();
}

void ftmscontrol::notTaken(outcome &o)
{
    o.result = controlpoint::OpCodeNotSupported;
    o.what = outcome::None;
    o.statuses.clear();
    o.trainingStatus.clear();
}

void ftmscontrol::centralLeft()
{
    controlled = false;
    owner = QBluetoothAddress();
}

bool ftmscontrol::centralLeft(const QBluetoothAddress &central)
{
    if (!controlled || owner != central)
        return false;
    centralLeft();
    return true;
}

ftmscontrol::outcome ftmscontrol::changed(outcome o, quint8 newTraining)
{
    if (newTraining != trainingNow) {
        trainingNow = newTraining;
        o.trainingStatus = trainingStatusValue(newTraining);
    }
    return o;
}

ftmscontrol::outcome ftmscontrol::observed(bool moving)
{
    outcome o;
    if (moving == seenMoving)
        return o;
    seenMoving = moving;
    if (moving == announcedMoving)
        return o;
    announcedMoving = moving;
    if (moving) {
        o.what = outcome::Start;
        o.statuses << QByteArray(1, char(StartedOrResumedByUser));
        return changed(o, ManualMode);
    }
    o.what = outcome::Stop;
    o.statuses << QByteArray::fromHex("0201");
    return changed(o, Idle);
}

ftmscontrol::outcome ftmscontrol::handle(const QByteArray &write, const QBluetoothAddress &central)
{
    outcome o;
    const controlpoint::request request = controlpoint::decode(write);
    if (request.status == controlpoint::request::Empty)
        return o;
    o.op = request.op;
    const bool treadmill = kind == Treadmill;
    bool known = false;
    switch (o.op) {
    case controlpoint::RequestControl:
    case controlpoint::Reset:
    case controlpoint::StartOrResume:
    case controlpoint::StopOrPause:
        known = true;
        break;
    case controlpoint::SetTargetSpeed:
    case controlpoint::SetTargetInclination:
        known = treadmill;
        break;
    case controlpoint::SetTargetResistanceLevel:
    case controlpoint::SetIndoorBikeSimulationParameters:
        known = !treadmill;
        break;
    default:
        break;
    }
    // What the profile does not do is refused as such, with or without control.
    if (!known) {
        o.result = controlpoint::OpCodeNotSupported;
        return o;
    }
    const bool heldElsewhere = controlled && owner != central;
    if (o.op == controlpoint::RequestControl) {
        if (heldElsewhere) {
            o.result = ControlNotPermitted;
            return o;
        }
        controlled = true;
        owner = central;
        o.result = controlpoint::Success;
        return o;
    }
    if (!controlled || heldElsewhere) {
        o.result = ControlNotPermitted;
        return o;
    }
    if (request.status == controlpoint::request::TooShort) {
        o.result = controlpoint::InvalidParameter;
        return o;
    }
    o.result = controlpoint::Success;
    switch (o.op) {
    case controlpoint::Reset:
        // Control goes with a reset; the machine keeps running (a belt is never stopped under a
        // runner because an application connected and reset).
        o.what = outcome::Reset;
        o.released = true;
        centralLeft();
        o.statuses << QByteArray(1, char(StatusReset));
        return changed(o, Idle);
    case controlpoint::SetTargetSpeed: {
        if (refused(request.speed, speedRange(limits), machineSpeedRange(), o))
            return o;
        o.what = outcome::SetSpeed;
        o.speed = request.speedKmh();
        o.statuses << QByteArray(1, char(TargetSpeedChanged)) + request.parameters;
        return o;
    }
    case controlpoint::SetTargetInclination: {
        if (refused(request.inclination, inclinationRange(limits), machineInclinationRange(), o))
            return o;
        o.what = outcome::SetInclination;
        o.inclination = request.inclinationPercent();
        o.statuses << QByteArray(1, char(TargetInclineChanged)) + request.parameters;
        return o;
    }
    case controlpoint::SetTargetResistanceLevel: {
        if (refused(request.resistance, resistanceRange(limits), machineResistanceRange(), o))
            return o;
        o.what = outcome::SetResistance;
        o.level = request.level();
        o.statuses << QByteArray(1, char(TargetResistanceChanged)) + request.parameters;
        return o;
    }
    case controlpoint::SetIndoorBikeSimulationParameters:
        o.what = outcome::Simulation;
        o.grade = request.gradePercent();
        o.statuses << QByteArray(1, char(SimulationParametersChanged)) + request.parameters;
        return o;
    case controlpoint::StartOrResume:
        o.what = outcome::Start;
        announcedMoving = true;
        o.statuses << QByteArray(1, char(StartedOrResumedByUser));
        return changed(o, ManualMode);
    case controlpoint::StopOrPause: {
        const quint8 how = request.stopOrPause;
        if (how != 0x01 && how != 0x02) {
            o.result = controlpoint::InvalidParameter;
            return o;
        }
        o.what = how == 0x01 ? outcome::Stop : outcome::Pause;
        announcedMoving = false;
        o.statuses << QByteArray(1, char(StoppedOrPausedByUser)) + request.parameters;
        return changed(o, Idle);
    }
    default:
        o.result = controlpoint::OpCodeNotSupported;
        return o;
    }
}
