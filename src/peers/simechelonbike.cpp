/*
 * Simulates an Echelon bike that answers polls with its status on one characteristic and start-up
 * commands with acknowledgements on another. Incoming writes are checked for framing and recorded
 * before they are told apart by content. Polls carry a counter whose sequence is checked against
 * the last one of the same link. Cadence is the rider's input, and both speed and power are
 * derived from it.
 */
#include "simechelonbike.h"

#include "echelonframes.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>
#include <QRandomGenerator>

#include <cmath>

namespace {
QLowEnergyCharacteristicData notifying(const QBluetoothUuid &uuid)
{
    QLowEnergyCharacteristicData c;
    c.setUuid(uuid);
    c.setProperties(QLowEnergyCharacteristic::Notify);
    c.addDescriptor(QLowEnergyDescriptorData(QBluetoothUuid::ClientCharacteristicConfiguration, QByteArray(2, 0)));
    return c;
}
} // namespace

simechelonbike::simechelonbike(const QString &name, const QBluetoothAddress &address, QObject *parent)
    : simmachine(name.isEmpty() ? defaultName() : name, address, parent)
{
    limits l;
    l.minResistance = 1;
    l.maxResistance = 32;
    l.maxCadence = 150;
    setLimits(l);
    powerOn();
}

QString simechelonbike::defaultName()
{
    return QStringLiteral("ECH-SPORT-%1").arg(QRandomGenerator::global()->bounded(10000), 4, 10, QLatin1Char('0'));
}

void simechelonbike::ride(int stepMs)
{
    // Cadence in rpm and resistance level.
    static const QList<QPair<double, int>> steps = {{65, 6}, {80, 8}, {95, 8}, {70, 12}, {85, 10}, {60, 5}};
    m_rideStep = 0;
    // Without this, a second call would leave two handlers on the timer, and the ride would
    // advance two steps per timeout.
    disconnect(&m_ride, nullptr, this, nullptr);
    connect(&m_ride, &QTimer::timeout, this, [this] {
        // The index wraps: with six steps, counter 6 selects the first one again.
        const QPair<double, int> step = steps.at(m_rideStep++ % steps.size());
        pedal(step.first);
        setTargetResistance(step.second);
    });
    pedal(steps.first().first);
    setTargetResistance(steps.first().second);
    m_ride.start(stepMs);
}

QLowEnergyServiceData simechelonbike::serviceData() const
{
    QLowEnergyCharacteristicData write;
    write.setUuid(echelonframes::writeUuid());
    write.setProperties(QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::WriteNoResponse);
    QLowEnergyServiceData data;
    data.setType(QLowEnergyServiceData::ServiceTypePrimary);
    data.setUuid(echelonframes::serviceUuid());
    data.addCharacteristic(write);
    data.addCharacteristic(notifying(echelonframes::notify1Uuid()));
    data.addCharacteristic(notifying(echelonframes::notify2Uuid()));
    return data;
}

void simechelonbike::received(const QBluetoothUuid &characteristic, const QByteArray &value)
{
    if (characteristic != echelonframes::writeUuid())
        return;
    // The last byte must equal the checksum of all the bytes before it.
    const bool framed = value.size() >= 4 && static_cast<uint8_t>(value.at(0)) == 0xF0 &&
                        static_cast<uint8_t>(value.back()) == echelonframes::checksum(value.left(value.size() - 1));
    if (!framed) {
        ++m_rejected;
        return;
    }
    m_frames << value;
    while (m_frames.size() > historyLimit())
        m_frames.removeFirst();

    // A poll is five bytes: f0 a0 01, the counter, then the checksum.
    if (value.size() == 5 && value.startsWith(QByteArray::fromHex("f0a001"))) {
        const uint8_t counter = static_cast<uint8_t>(value.at(3));
        // Zero counts as a skip. Any other first counter of a link is accepted, because
        // m_lastCounter is still -1.
        if (counter == 0 || (m_lastCounter >= 0 && counter != echelonframes::nextCounter(uint8_t(m_lastCounter))))
            ++m_skips;
        // The received counter becomes the new reference even after a skip, so later polls are
        // compared with it and not with the one before the gap.
        m_lastCounter = counter;
        m_counters << counter;
        while (m_counters.size() > historyLimit())
            m_counters.removeFirst();
        echelonframes::status s;
        s.elapsedSeconds = static_cast<uint16_t>(std::min(elapsed(), 65535.0));
        // Sent in hundredths, so 2.5 goes out as 250. The cap keeps a long ride at 65535 where the
        // 16-bit field would otherwise overflow.
        s.distanceHundredths = static_cast<uint16_t>(std::min(distance() * 100.0, 65535.0));
        s.cadence = static_cast<uint8_t>(std::lround(cadence()));
        m_lastStatus = echelonframes::encodeStatus(s);
        notify(echelonframes::notify2Uuid(), m_lastStatus);
        return;
    }
    if (value == echelonframes::startupA() || value == echelonframes::startupB() ||
        value == echelonframes::startupC()) {
        ++m_startup;
        // A short acknowledgement carrying the command code.
        QByteArray ack = QByteArray::fromHex("f0d0") + value.mid(1, 1);
        // The checksum covers the three bytes built so far and makes the acknowledgement four
        // bytes long.
        ack.append(static_cast<char>(echelonframes::checksum(ack)));
        notify(echelonframes::notify1Uuid(), ack);
        return;
    }
    // Well framed but not recognised: it stays in the history and also counts as rejected, without
    // an answer.
    ++m_rejected;
}

void simechelonbike::linkLost()
{
    // A new link counts afresh.
    m_lastCounter = -1;
}

double simechelonbike::power() const
{
    // Rounded to whole rpm as in the status frame, so the power matches the cadence reported
    // there: 84.6 is taken as 85.
    return echelonframes::watts(static_cast<uint8_t>(std::lround(cadence())), static_cast<int8_t>(resistance()));
}

void simechelonbike::step(double)
{
    // Speed follows the cadence directly, so the length of the step plays no part.
    setSpeedNow(echelonframes::speedFromCadence(static_cast<uint8_t>(std::lround(cadence()))));
}
