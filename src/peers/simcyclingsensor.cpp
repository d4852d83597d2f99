#include "simcyclingsensor.h"

#include "cyclingdata.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>
#include <QRandomGenerator>

#include <cmath>

namespace {
QLowEnergyCharacteristicData characteristic(quint16 uuid, QLowEnergyCharacteristic::PropertyTypes props,
                                            const QByteArray &value = QByteArray())
{
    QLowEnergyCharacteristicData c;
    c.setUuid(QBluetoothUuid(uuid));
    c.setProperties(props);
    c.setValue(value);
    if (props & QLowEnergyCharacteristic::Notify)
        c.addDescriptor(QLowEnergyDescriptorData(QBluetoothUuid::ClientCharacteristicConfiguration, QByteArray(2, 0)));
    return c;
}

// Sensor Location: rear wheel for the speed and cadence sensor, left crank for the power meter.
constexpr quint16 sensorLocation = 0x2A5D, cscFeature = 0x2A5C;
} // namespace

simcyclingsensor::simcyclingsensor(kind k, const QString &name, const QBluetoothAddress &address, QObject *parent)
    : simmachine(name.isEmpty() ? defaultName(k) : name, address, parent), m_kind(k)
{
    setCadence(80);
    setTargetResistance(6);
    connect(&m_report, &QTimer::timeout, this, &simcyclingsensor::measure);
    m_report.start(1000);
    powerOn();
}

QString simcyclingsensor::defaultName(kind k)
{
    return QString::fromLatin1(k == Power ? "Power-" : "Cadence-") +
           QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(10000), 4, 10, QLatin1Char('0'));
}

QLowEnergyServiceData simcyclingsensor::serviceData() const
{
    using props = QLowEnergyCharacteristic;
    QLowEnergyServiceData s;
    s.setType(QLowEnergyServiceData::ServiceTypePrimary);
    if (m_kind == Power) {
        s.setUuid(QBluetoothUuid(quint16(cyclingdata::CyclingPowerService)));
        // Feature bit 3: crank revolution data.
        s.addCharacteristic(
            characteristic(cyclingdata::CyclingPowerFeature, props::Read, QByteArray::fromHex("08000000")));
        s.addCharacteristic(characteristic(cyclingdata::CyclingPowerMeasurement, props::Notify));
        s.addCharacteristic(characteristic(sensorLocation, props::Read, QByteArray::fromHex("05")));
    } else {
        s.setUuid(QBluetoothUuid(quint16(cyclingdata::CscService)));
        // Wheel and crank revolution data.
        s.addCharacteristic(characteristic(cscFeature, props::Read, QByteArray::fromHex("0300")));
        s.addCharacteristic(characteristic(cyclingdata::CscMeasurement, props::Notify));
        s.addCharacteristic(characteristic(sensorLocation, props::Read, QByteArray::fromHex("0c")));
    }
    return s;
}

double simcyclingsensor::power() const
{
    return cadence() * (0.4 + 0.12 * resistance());
}

void simcyclingsensor::step(double seconds)
{
    m_now += seconds;
    const double crankBefore = std::floor(m_crank);
    m_crank += cadence() * seconds / 60.0;
    // The event time is that of the last whole turn, as a sensor stamps it.
    if (std::floor(m_crank) > crankBefore && cadence() > 0)
        m_crankAt = m_now - (m_crank - std::floor(m_crank)) / (cadence() / 60.0);
    const double v = cyclingdata::speedFromPower(power()) / 3.6;
    setSpeedNow(v * 3.6);
    const double wheelBefore = std::floor(m_wheel);
    m_wheel += v * seconds / cyclingdata::wheelCircumference;
    if (std::floor(m_wheel) > wheelBefore && v > 0)
        m_wheelAt = m_now - (m_wheel - std::floor(m_wheel)) * cyclingdata::wheelCircumference / v;
}

void simcyclingsensor::measure()
{
    cyclingdata::revolutions crank;
    crank.count = quint32(std::floor(m_crank)) & 0xffff;
    crank.eventTime = quint16(quint64(std::llround(m_crankAt * 1024)) & 0xffff);
    if (m_kind == Power) {
        m_last = cyclingdata::encodePower(int(std::lround(power())), crank);
        notify(QBluetoothUuid(quint16(cyclingdata::CyclingPowerMeasurement)), m_last);
        return;
    }
    cyclingdata::revolutions wheel;
    wheel.count = quint32(std::floor(m_wheel));
    wheel.eventTime = quint16(quint64(std::llround(m_wheelAt * 1024)) & 0xffff);
    m_last = cyclingdata::encodeCsc(wheel, crank);
    notify(QBluetoothUuid(quint16(cyclingdata::CscMeasurement)), m_last);
}
