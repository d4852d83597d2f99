/*
 * Answers a polling client over a serial link with the state of a simulated belt. Incoming bytes
 * collect in a buffer, since a stream may split or join frames; each poll found there triggers one
 * status line built from the belt's physics. The console buttons and the workout timer only move
 * the belt's targets, and the belt's own timer ramps towards them. One client is served at a time,
 * and the buffer is emptied when a client arrives or leaves.
 */
#include "simtoorxtreadmill.h"

#include "radio.h"
#include "rfcommserver.h"
#include "rfcommsocket.h"
#include "simmachine.h"
#include "simradio.h"
#include "toorxlines.h"

#include <QBluetoothUuid>
#include <QLowEnergyServiceData>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {
// The lowest speed the console buttons set for a moving belt, in km/h; below it they stop the
// belt. setTargetSpeed() itself does not enforce it.
constexpr double slowest = 0.8;
constexpr double speedStep = 0.5;
constexpr int maxInput = 4096;

// The belt and the runner; its BLE side is never switched on.
class belt : public simmachine
{
public:
    explicit belt(const QString &name) : simmachine(name)
    {
        limits l;
        l.maxSpeed = 16;
        l.maxIncline = 12;
        setLimits(l);
    }

protected:
    // An empty service will do because powerOn() is not called on the belt, so it is not
    // published. The physics timer runs regardless, as the base constructor starts it.
    QLowEnergyServiceData serviceData() const override { return QLowEnergyServiceData(); }
    void received(const QBluetoothUuid &, const QByteArray &) override {}
};
} // namespace

simtoorxtreadmill::simtoorxtreadmill(const QString &name, const QBluetoothAddress &address, QObject *parent)
    : QObject(parent), m_name(name.isEmpty() ? defaultName() : name), m_address(address)
{
    setObjectName(m_name);
    // Built before anything can connect, since each answer and console button reads or sets the
    // belt.
    m_belt = std::make_unique<belt>(m_name);
    // A classic device is found by the name the air gives its address.
    auto *air = dynamic_cast<simradio *>(radio::current());
    // The address has to be settled first, because both the name and the server are tied to it.
    if (m_address.isNull() && air)
        m_address = air->allocateAddress();
    if (air)
        air->setDeviceName(m_address, m_name);
    m_server = radio::current()->createRfcommServer(this, m_address);
    connect(m_server, &rfcommserver::newConnection, this, &simtoorxtreadmill::accept);
    powerOn();
}

// Defined here, where simmachine is a complete type, because the unique_ptr in the header sees
// only a forward declaration and could not delete it there.
simtoorxtreadmill::~simtoorxtreadmill() = default;

QString simtoorxtreadmill::defaultName()
{
    return QStringLiteral("TRX ROUTE KEY %1").arg(QRandomGenerator::global()->bounded(10000), 4, 10, QLatin1Char('0'));
}

QString simtoorxtreadmill::serviceName()
{
    return QStringLiteral("SerialPort");
}

bool simtoorxtreadmill::isConnected() const
{
    return m_link && m_link->state() == QBluetoothSocket::ConnectedState;
}

bool simtoorxtreadmill::isListening() const
{
    return m_server->isListening();
}

void simtoorxtreadmill::powerOn()
{
    if (!m_server->isListening())
        m_server->listen(QBluetoothUuid(QBluetoothUuid::SerialPort), serviceName());
}

void simtoorxtreadmill::powerOff()
{
    // Stops listening before dropping the client, so that the client cannot come straight back in.
    m_server->close();
    dropLink();
}

void simtoorxtreadmill::accept()
{
    // One signal may stand for several waiting clients, so the queue is emptied.
    while (rfcommsocket *s = m_server->nextPendingConnection()) {
        // The module serves one client; a second one is turned away.
        if (isConnected()) {
            s->disconnectFromService();
            s->deleteLater();
            continue;
        }
        // A socket still held here is no longer connected. It is kept after its link ends and
        // released when the next client takes its place.
        if (m_link)
            m_link->deleteLater();
        m_link = s;
        // Half a frame from the earlier client must not join the first bytes of this one.
        m_input.clear();
        ++m_connections;
        connect(s, &rfcommsocket::readyRead, this, &simtoorxtreadmill::read);
        connect(s, &rfcommsocket::disconnected, this, [this, s] {
            // An old socket may report its end after a new one has taken over; that must not clear
            // the new client's buffer or count as a loss.
            if (m_link != s)
                return;
            ++m_linkLosses;
            m_input.clear();
            emit clientDisconnected();
        });
        emit clientConnected();
    }
}

void simtoorxtreadmill::read()
{
    if (!m_link)
        return;
    m_input += m_link->readAll();
    const QByteArray poll = toorxlines::poll();
    for (;;) {
        const int at = m_input.indexOf(poll);
        if (at < 0)
            break;
        // Bytes ahead of the poll are noise. They are counted and removed together with the frame,
        // and the loop goes on, so two polls in one read get two answers.
        m_rejected += at;
        m_input.remove(0, at + poll.size());
        ++m_polls;
        answer();
    }
    // Keep only what could still become a poll frame.
    if (m_input.size() >= poll.size()) {
        m_rejected += m_input.size() - (poll.size() - 1);
        m_input = m_input.right(poll.size() - 1);
    }
    if (m_input.size() > maxInput)
        m_input.clear();
}

void simtoorxtreadmill::answer()
{
    if (m_silent || !isConnected())
        return;
    toorxlines::status s;
    // Capped before the cast, so a long run stays at 65535 instead of wrapping round to a small
    // number.
    s.elapsedSeconds = static_cast<uint16_t>(std::min(elapsed(), 65535.0));
    // The console counts distance in tens of metres and energy in kcal.
    s.distance = static_cast<uint16_t>(std::min(distance() * 100.0, 65535.0));
    s.energy = static_cast<uint16_t>(std::min(calories(), 65535.0));
    s.speedKmh = speed();
    // The field takes whole percents, so 2.5 is sent as 3 while the belt is still ramping.
    s.inclinationPercent = static_cast<uint8_t>(std::lround(std::max(0.0, incline())));
    m_lastLine = toorxlines::encodeStatus(s);
    m_link->write(m_lastLine);
}

double simtoorxtreadmill::speed() const
{
    return m_belt->speed();
}

double simtoorxtreadmill::targetSpeed() const
{
    return m_belt->targetSpeed();
}

void simtoorxtreadmill::setTargetSpeed(double kmh)
{
    m_belt->setTargetSpeed(kmh);
}

double simtoorxtreadmill::incline() const
{
    return m_belt->incline();
}

void simtoorxtreadmill::setTargetIncline(double percent)
{
    m_belt->setTargetIncline(percent);
}

double simtoorxtreadmill::distance() const
{
    return m_belt->distance();
}

double simtoorxtreadmill::calories() const
{
    return m_belt->calories();
}

double simtoorxtreadmill::elapsed() const
{
    return m_belt->elapsed();
}

uint8_t simtoorxtreadmill::heart() const
{
    return m_belt->heart();
}

void simtoorxtreadmill::setHeart(int bpm)
{
    m_belt->setHeart(bpm);
}

void simtoorxtreadmill::advance(double seconds)
{
    m_belt->advance(seconds);
}

void simtoorxtreadmill::settle()
{
    m_belt->settle();
}

void simtoorxtreadmill::pressStart()
{
    // A belt already set to a higher speed keeps it.
    if (targetSpeed() < slowest)
        setTargetSpeed(slowest);
}

void simtoorxtreadmill::pressStop()
{
    setTargetSpeed(0);
}

void simtoorxtreadmill::pressSpeedUp()
{
    // From standstill the first press gives 0.8, not 0.5; the next gives 1.3.
    setTargetSpeed(std::max(slowest, targetSpeed() + speedStep));
}

void simtoorxtreadmill::pressSpeedDown()
{
    const double next = targetSpeed() - speedStep;
    // From 1.3 a press gives 0.8; the next would give 0.3, so the belt is stopped instead.
    setTargetSpeed(next < slowest ? 0 : next);
}

void simtoorxtreadmill::pressInclineUp()
{
    // Based on the target, not the present incline, so quick presses add up while the belt is
    // still moving. The belt clamps the result to its limits.
    setTargetIncline(m_belt->targetIncline() + 1);
}

void simtoorxtreadmill::pressInclineDown()
{
    setTargetIncline(m_belt->targetIncline() - 1);
}

void simtoorxtreadmill::runWorkout(int stepMs)
{
    // Speed in km/h and incline in percent, keyed in on the console one after the other.
    static const QList<QPair<double, double>> steps = {{4.5, 0}, {6, 1}, {8, 2}, {9.5, 3}, {7, 1}, {5, 0}};
    m_workoutStep = 0;
    // Without this, a second call would leave two handlers on the timer and each timeout would
    // advance two steps.
    disconnect(&m_workout, nullptr, this, nullptr);
    connect(&m_workout, &QTimer::timeout, this, [this] {
        // The index wraps, so after the sixth entry the workout starts over. The first entry
        // applies only after stepMs; until then the belt has the speed from pressStart().
        const QPair<double, double> step = steps.at(m_workoutStep++ % steps.size());
        setTargetSpeed(step.first);
        setTargetIncline(step.second);
    });
    pressStart();
    m_workout.start(stepMs);
}

void simtoorxtreadmill::dropLink()
{
    if (m_link)
        m_link->disconnectFromService();
}

void simtoorxtreadmill::refuseConnections(int count)
{
    // Refusing is done by the simulated radio, so with another radio this call has no effect.
    if (auto *air = dynamic_cast<simradio *>(radio::current()))
        air->refuseConnections(m_address, count);
}

void simtoorxtreadmill::sendGarbage(const QByteArray &bytes)
{
    // Does not look at the silent flag, so noise can be sent from a machine that answers no polls.
    if (isConnected())
        m_link->write(bytes);
}

void simtoorxtreadmill::sendGarbage(int length)
{
    QByteArray bytes(length, 0);
    for (char &b : bytes)
        b = static_cast<char>(QRandomGenerator::global()->bounded(256));
    sendGarbage(bytes);
}
