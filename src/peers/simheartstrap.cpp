/*
 * Drives a heart rate sensor from its own timer: each second it takes the current rate, encodes it
 * with the contact state and beat interval, and passes it to the base class to notify. The timer
 * runs from construction on, so beats without a link are built and then dropped. Writes from a
 * central are ignored.
 */
#include "simheartstrap.h"

#include "heartmeasurement.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>
#include <QRandomGenerator>

#include <cmath>

namespace {
const QBluetoothUuid measurementUuid(QBluetoothUuid::HeartRateMeasurement);
} // namespace

simheartstrap::simheartstrap(const QString &name, const QBluetoothAddress &address, QObject *parent)
    : simmachine(name.isEmpty() ? defaultName() : name, address, parent)
{
    m_since.start();
    connect(&m_beat, &QTimer::timeout, this, &simheartstrap::beat);
    m_beat.start(1000);
    // Advertising asks for serviceData(), a virtual of this class, so this call belongs here and
    // not in the base constructor.
    powerOn();
}

QString simheartstrap::defaultName()
{
    return QStringLiteral("HRM-Pulse %1").arg(QRandomGenerator::global()->bounded(10000), 4, 10, QLatin1Char('0'));
}

uint16_t simheartstrap::bpm() const
{
    if (m_held >= 0)
        return uint16_t(m_held);
    // Warm-up from 95 towards 135 over the first two minutes, then intervals of three minutes
    // that take it up to about 165 and back.
    const double t = m_since.elapsed() / 1000.0;
    const double warmup = 95 + 40 * std::min(1.0, t / 120.0);
    // The sine swings both ways: 165 s gives 135 + 30 = 165 bpm, and 255 s gives 135 - 30 = 105.
    const double interval = t > 120 ? 30 * std::sin((t - 120) * 2 * M_PI / 180.0) : 0;
    return uint16_t(std::lround(warmup + interval));
}

QLowEnergyServiceData simheartstrap::serviceData() const
{
    QLowEnergyCharacteristicData measurement;
    measurement.setUuid(measurementUuid);
    measurement.setProperties(QLowEnergyCharacteristic::Notify);
    measurement.addDescriptor(
        QLowEnergyDescriptorData(QBluetoothUuid::ClientCharacteristicConfiguration, QByteArray(2, 0)));
    QLowEnergyServiceData data;
    data.setType(QLowEnergyServiceData::ServiceTypePrimary);
    data.setUuid(QBluetoothUuid(QBluetoothUuid::HeartRate));
    data.addCharacteristic(measurement);
    return data;
}

void simheartstrap::received(const QBluetoothUuid &, const QByteArray &)
{}

void simheartstrap::beat()
{
    // One reading feeds both rate and interval, so they agree: 135 bpm gives 61440 / 135 = 455. A
    // rate of 0 gives 0 instead of dividing by zero.
    const uint16_t now = bpm();
    // The time between two beats, in 1/1024 s.
    const QList<uint16_t> rr = {uint16_t(now > 0 ? 60 * 1024 / now : 0)};
    const auto contact = m_contact ? heartmeasurement::contact::Detected : heartmeasurement::contact::Lost;
    if (notify(measurementUuid, heartmeasurement::encode(now, m_sixteenBit, contact, rr)))
        ++m_sent;
}
