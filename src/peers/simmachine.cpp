/*
 * Runs two loops that share one object. The radio side publishes a service, records each write and
 * passes it to the derived machine, and publishes again after a link loss while the power is on.
 * The physics side wakes on a timer, measures the time since the last wake and moves each quantity
 * towards its clamped target. The two meet where a derived machine reads the physics for its
 * answers or sets targets from what it received.
 */
#include "simmachine.h"

#include "gattcharacteristic.h"
#include "lelocalservice.h"
#include "leperipheral.h"
#include "radio.h"

#include <QLowEnergyAdvertisingParameters>
#include <QLowEnergyCharacteristicData>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {
constexpr int physicsPeriodMs = 100;

// Moves by at most maxStep and stops at the target, so a ramp can't overshoot or swing around it:
// 5.0 towards 5.1 with a step of 0.15 gives 5.1. maxStep must not be negative.
double towards(double value, double target, double maxStep)
{
    if (value < target)
        return std::min(target, value + maxStep);
    return std::max(target, value - maxStep);
}
} // namespace

simmachine::simmachine(const QString &name, const QBluetoothAddress &address, QObject *parent)
    : QObject(parent), m_name(name), m_controller(radio::current()->createPeripheral(this, address))
{
    setObjectName(name);
    connect(m_controller, &leperipheral::connected, this, [this] {
        ++m_connections;
        emit centralConnected();
    });
    connect(m_controller, &leperipheral::disconnected, this, &simmachine::onDisconnected);
    m_physics.setInterval(physicsPeriodMs);
    connect(&m_physics, &QTimer::timeout, this, &simmachine::tick);
    // Started before the first tick, which reads the time passed from it.
    m_clock.start();
    m_physics.start();
}

simmachine::~simmachine() = default;

QBluetoothAddress simmachine::address() const
{
    return m_controller->localAddress();
}

bool simmachine::isConnected() const
{
    return m_controller->state() == QLowEnergyController::ConnectedState;
}

bool simmachine::isAdvertising() const
{
    return m_controller->state() == QLowEnergyController::AdvertisingState;
}

void simmachine::powerOn()
{
    if (m_powered)
        return;
    m_powered = true;
    advertise();
}

void simmachine::powerOff()
{
    // Cleared before the link is dropped, because onDisconnected() reads it to decide whether to
    // advertise again.
    m_powered = false;
    if (isConnected())
        m_controller->disconnectFromDevice();
    else
        m_controller->stopAdvertising();
}

QLowEnergyAdvertisingData simmachine::advertisingData() const
{
    QLowEnergyAdvertisingData adv;
    adv.setDiscoverability(QLowEnergyAdvertisingData::DiscoverabilityGeneral);
    adv.setLocalName(m_name);
    adv.setServices({serviceData().uuid()});
    return adv;
}

void simmachine::advertise()
{
    // This also runs from a delayed timer, and by then the machine may have been switched off or
    // connected.
    if (!m_powered || isConnected())
        return;
    // Kept so that the old service object can be released once its replacement exists. The
    // QPointer turns null if something else deletes it first.
    QPointer<lelocalservice> previous = m_service;
    m_service = m_controller->addService(serviceData(), this);
    // The service of the earlier link is dead; one object per link would pile up over a long run.
    if (previous && previous != m_service)
        previous->deleteLater();
    if (m_service)
        connect(m_service, &lelocalservice::characteristicChanged, this, &simmachine::onWrite);
    const QLowEnergyAdvertisingData adv = advertisingData();
    m_controller->startAdvertising(QLowEnergyAdvertisingParameters(), adv, adv);
}

void simmachine::onDisconnected()
{
    ++m_linkLosses;
    emit centralDisconnected();
    linkLost();
    // Tested after the signal and linkLost(), so a handler that switches the machine off there
    // also stops the new advertisement.
    if (!m_powered)
        return;
    // The machine is free again: it publishes its service and advertises for the next central.
    QTimer::singleShot(m_readvertiseDelay, this, &simmachine::advertise);
}

void simmachine::setHistoryLimit(int entries)
{
    // At least one entry stays, so a limit of 0 or less still keeps the last write.
    m_historyLimit = std::max(1, entries);
    while (m_writes.size() > m_historyLimit)
        m_writes.removeFirst();
}

void simmachine::onWrite(const gattcharacteristic &characteristic, const QByteArray &value)
{
    // Recorded before the fault check: a write that triggers the drop shows up in writes(), but
    // reaches neither received() nor the written() signal.
    m_writes << value;
    while (m_writes.size() > m_historyLimit)
        m_writes.removeFirst();
    if (m_dropOnWrite) {
        // Cleared first, so the fault hits one write and the next link works normally.
        m_dropOnWrite = false;
        dropLink();
        return;
    }
    received(characteristic.uuid(), value);
    emit written(value);
}

void simmachine::dropLink()
{
    if (isConnected())
        m_controller->disconnectFromDevice();
}

QBluetoothUuid simmachine::notifyCharacteristic() const
{
    for (const QLowEnergyCharacteristicData &c : serviceData().characteristics())
        if (c.properties() & (QLowEnergyCharacteristic::Notify | QLowEnergyCharacteristic::Indicate))
            return c.uuid();
    return QBluetoothUuid();
}

bool simmachine::notify(const QBluetoothUuid &characteristic, const QByteArray &value)
{
    if (m_silent || !m_service || !isConnected())
        return false;
    m_service->writeCharacteristic(characteristic, value);
    return true;
}

void simmachine::sendGarbage(const QByteArray &bytes)
{
    // Goes to the service directly and not through notify(), so garbage is sent even while the
    // machine is silent. A service with no notifying characteristic gives a null UUID, and nothing
    // is sent.
    const QBluetoothUuid target = notifyCharacteristic();
    if (m_service && isConnected() && !target.isNull())
        m_service->writeCharacteristic(target, bytes);
}

void simmachine::sendGarbage(int length)
{
    QByteArray bytes(length, 0);
    for (char &b : bytes)
        b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    sendGarbage(bytes);
}

void simmachine::pressButton(int code)
{
    m_buttons << code;
}

int simmachine::takeButton()
{
    // Presses come out oldest first, one per call, so several quick presses are spread over
    // several reports.
    return m_buttons.isEmpty() ? -1 : m_buttons.takeFirst();
}

void simmachine::setLimits(const limits &l)
{
    m_limits = l;
    // Each target goes through its setter again to be clamped to the new range. The current values
    // are left alone and ramp there: at 20 km/h with a new maximum of 16, the belt slows down over
    // the next steps.
    setTargetSpeed(m_targetSpeed);
    setTargetIncline(m_targetIncline);
    setTargetResistance(m_targetResistance);
    setCadence(m_targetCadence);
}

void simmachine::setTargetSpeed(double kmh)
{
    m_targetSpeed = std::clamp(kmh, m_limits.minSpeed, m_limits.maxSpeed);
}

void simmachine::setTargetIncline(double percent)
{
    m_targetIncline = std::clamp(percent, m_limits.minIncline, m_limits.maxIncline);
}

void simmachine::setTargetResistance(int level)
{
    m_targetResistance = std::clamp(level, m_limits.minResistance, m_limits.maxResistance);
}

void simmachine::setCadence(double rpm)
{
    m_targetCadence = std::clamp(rpm, 0.0, m_limits.maxCadence);
}

uint8_t simmachine::heart() const
{
    // An override of 0 or more wins over the model and is capped to fit the byte, so 300 reads as
    // 255.
    if (m_heartOverride >= 0)
        return static_cast<uint8_t>(std::min(m_heartOverride, 255));
    return static_cast<uint8_t>(std::lround(m_heartModel));
}

double simmachine::power() const
{
    // Level running on a belt costs roughly 1.1 J per kg and metre; climbing adds m g h.
    const double v = m_speed / 3.6;
    if (v <= 0)
        return 0;
    // At 10 km/h on the flat this is 2.78 * 75 * 1.1, about 229 W; a 5 percent incline raises it
    // to about 331 W. A negative incline counts as flat.
    return v * 75.0 * (1.1 + 9.81 * std::max(0.0, m_incline) / 100.0);
}

void simmachine::advance(double seconds)
{
    if (seconds <= 0)
        return;
    m_speed = towards(m_speed, m_targetSpeed, m_rates.speed * seconds);
    m_incline = towards(m_incline, m_targetIncline, m_rates.incline * seconds);
    m_cadence = towards(m_cadence, m_targetCadence, m_rates.cadence * seconds);
    if (m_resistance == m_targetResistance) {
        m_resistanceStep = 0;
    } else {
        // The magnet moves one level at a time.
        m_resistanceStep += m_rates.resistance * seconds;
        while (m_resistanceStep >= 1 && m_resistance != m_targetResistance) {
            m_resistance += m_resistance < m_targetResistance ? 1 : -1;
            m_resistanceStep -= 1;
        }
    }
    // Comes before distance and power are worked out, so a speed set in step() counts for this
    // same interval.
    step(seconds);
    // Time and distance stand still while the belt or flywheel does.
    if (m_speed > 0) {
        m_elapsed += seconds;
        m_distance += m_speed * seconds / 3600.0;
    }
    const double watts = power();
    // About a quarter of the energy a body spends ends up as mechanical work.
    m_calories += watts * seconds / 4184.0 / 0.25;
    // 229 W aims at about 134 bpm; the cap of 190 is reached near 417 W. The model approaches this
    // slowly, so heart rate lags behind effort.
    const double heartTarget = std::min(190.0, 65.0 + watts * 0.3);
    m_heartModel = towards(m_heartModel, heartTarget, m_rates.heart * seconds);
}

void simmachine::settle()
{
    m_speed = m_targetSpeed;
    m_incline = m_targetIncline;
    m_resistance = m_targetResistance;
    m_cadence = m_targetCadence;
    // A step of zero seconds lets a derived machine work out its speed from the new cadence.
    // Distance, time, calories and heart rate stay as they were.
    step(0);
}

void simmachine::tick()
{
    // Uses the measured time, not the nominal period, so a late timer does not slow the simulation
    // down.
    const double seconds = m_clock.restart() / 1000.0;
    advance(seconds);
}
