/*
 * Models a treadmill whose belt is moved from its console and whose radio side only reports. The
 * buttons and the timed workout set target speed and incline in the base class, and received reads
 * the current values back when a poll comes in. Each incoming frame is checked, stored, and then
 * counted as a poll, a start-up frame or a rejection. serviceData publishes the two
 * characteristics this exchange runs over, one for writes and one for notifications.
 */
#include "simtrxtreadmill.h"

#include "trxappgateframes.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>
#include <QRandomGenerator>

#include <cmath>

namespace {
constexpr double slowest = 0.8;
constexpr double speedStep = 0.5;
} // namespace

simtrxtreadmill::simtrxtreadmill(const QString &name, const QBluetoothAddress &address, QObject *parent)
    : simmachine(name.isEmpty() ? defaultName() : name, address, parent)
{
    limits l;
    l.maxSpeed = 18;
    l.maxIncline = 12;
    setLimits(l);
    powerOn();
}

QString simtrxtreadmill::defaultName()
{
    // Padded with zeros to four digits, so 42 gives "TOORX-0042".
    return QStringLiteral("TOORX-%1").arg(QRandomGenerator::global()->bounded(10000), 4, 10, QLatin1Char('0'));
}

void simtrxtreadmill::pressStart()
{
    // Raises the target only if it is below the slowest speed, so pressing start on a belt already
    // set to 5 km/h does not slow it down.
    if (targetSpeed() < slowest)
        setTargetSpeed(slowest);
}

void simtrxtreadmill::pressStop()
{
    setTargetSpeed(0);
}

void simtrxtreadmill::pressSpeedUp()
{
    // From standstill 0 + 0.5 is below the minimum, so the first press gives 0.8 and the next one
    // 1.3.
    setTargetSpeed(std::max(slowest, targetSpeed() + speedStep));
}

void simtrxtreadmill::pressSpeedDown()
{
    const double next = targetSpeed() - speedStep;
    // There is no target between 0 and the slowest speed: from 1.5 the presses give 1.0 and then
    // 0, because 0.5 would be too slow.
    setTargetSpeed(next < slowest ? 0 : next);
}

void simtrxtreadmill::pressInclineUp()
{
    setTargetIncline(targetIncline() + 1);
}

void simtrxtreadmill::pressInclineDown()
{
    setTargetIncline(targetIncline() - 1);
}

void simtrxtreadmill::runWorkout(int stepMs)
{
    // Speed in km/h and incline in percent, keyed in on the console one after the other.
    static const QList<QPair<double, double>> steps = {{5, 0}, {7, 1}, {8.5, 2}, {10, 2}, {8, 4}, {6, 0}};
    m_workoutStep = 0;
    // Without this, a second call would leave two handlers on the timer and each tick would skip a
    // step.
    disconnect(&m_workout, nullptr, this, nullptr);
    connect(&m_workout, &QTimer::timeout, this, [this] {
        // The index wraps, so the seventh tick starts again at 5 km/h. The first step comes after
        // one full interval; until then the speed is what pressStart left.
        const QPair<double, double> step = steps.at(m_workoutStep++ % steps.size());
        setTargetSpeed(step.first);
        setTargetIncline(step.second);
    });
    pressStart();
    m_workout.start(stepMs);
}

QLowEnergyServiceData simtrxtreadmill::serviceData() const
{
    QLowEnergyCharacteristicData notify;
    notify.setUuid(trxappgateframes::notifyUuid());
    notify.setProperties(QLowEnergyCharacteristic::Notify);
    // Starts as 00 00, so notifications are off until the client subscribes.
    notify.addDescriptor(QLowEnergyDescriptorData(QBluetoothUuid::ClientCharacteristicConfiguration, QByteArray(2, 0)));
    QLowEnergyCharacteristicData write;
    write.setUuid(trxappgateframes::writeUuid());
    write.setProperties(QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::WriteNoResponse);
    QLowEnergyServiceData data;
    data.setType(QLowEnergyServiceData::ServiceTypePrimary);
    data.setUuid(trxappgateframes::serviceUuid());
    data.addCharacteristic(notify);
    data.addCharacteristic(write);
    return data;
}

void simtrxtreadmill::received(const QBluetoothUuid &characteristic, const QByteArray &value)
{
    if (characteristic != trxappgateframes::writeUuid())
        return;
    // A frame starts with F0 and ends with the checksum of all bytes before it. The size test
    // comes first so that an empty value is never indexed, and the casts are needed because a
    // signed char holding F0 would compare as -16.
    const bool framed = value.size() >= 3 && static_cast<uint8_t>(value.at(0)) == 0xF0 &&
                        static_cast<uint8_t>(value.back()) == trxappgateframes::checksum(value.left(value.size() - 1));
    if (!framed) {
        ++m_rejected;
        return;
    }
    // Stored before the code is examined, so unknown but well-formed frames are in the history
    // too, while badly framed ones are not.
    m_frames << value;
    while (m_frames.size() > historyLimit())
        m_frames.removeFirst();
    if (value == trxappgateframes::poll()) {
        ++m_polls;
        trxappgateframes::status s;
        s.elapsedSeconds = static_cast<int>(elapsed());
        s.distanceKm = distance();
        s.caloriesKcal = calories();
        // Speed is reported to a tenth and incline as a whole percent: 8.46 becomes 8.5, and 1.4
        // becomes 1.
        s.speedKmh = std::round(speed() * 10) / 10;
        s.inclinationPercent = std::round(incline());
        m_lastStatus = trxappgateframes::encodeStatus(s);
        notify(trxappgateframes::notifyUuid(), m_lastStatus);
        return;
    }
    if (trxappgateframes::startup().contains(value)) {
        ++m_startup;
        return;
    }
    // Well framed, but neither a poll nor a start-up frame; it shares the counter with the
    // malformed ones.
    ++m_rejected;
}
