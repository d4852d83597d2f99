#include "simftmsmachine.h"

#include "controlpoint.h"
#include "ftmscontrol.h"
#include "ftmsdata.h"
#include "ftmsfeature.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>
#include <QRandomGenerator>

#include <cmath>

namespace {
enum : quint16 {
    FitnessMachineService = 0x1826,
    FeatureUuid = 0x2ACC,
    TrainingStatusUuid = 0x2AD3,
    SpeedRangeUuid = 0x2AD4,
    InclinationRangeUuid = 0x2AD5,
    ResistanceRangeUuid = 0x2AD6,
    PowerRangeUuid = 0x2AD8,
    ControlPointUuid = 0x2AD9,
    MachineStatusUuid = 0x2ADA,
};

QLowEnergyCharacteristicData characteristic(quint16 uuid, QLowEnergyCharacteristic::PropertyTypes props,
                                            const QByteArray &value = QByteArray())
{
    QLowEnergyCharacteristicData c;
    c.setUuid(QBluetoothUuid(uuid));
    c.setProperties(props);
    c.setValue(value);
    if (props & (QLowEnergyCharacteristic::Notify | QLowEnergyCharacteristic::Indicate))
        c.addDescriptor(QLowEnergyDescriptorData(QBluetoothUuid::ClientCharacteristicConfiguration, QByteArray(2, 0)));
    return c;
}

QByteArray rangeBytes(int minimum, int maximum, int increment)
{
    QByteArray out;
    for (int v : {minimum, maximum, increment}) {
        out.append(char(quint16(v) & 0xff));
        out.append(char(quint16(v) >> 8));
    }
    return out;
}

QByteArray withU16(quint8 op, int value)
{
    QByteArray out(1, char(op));
    out.append(char(quint16(value) & 0xff));
    out.append(char(quint16(value) >> 8));
    return out;
}

// The resistance levels the machines take, whole steps (0.1 units on the air).
constexpr int minLevel = 1, maxLevel = 20;
constexpr int maxPower = 1000;
} // namespace

simftmsmachine::simftmsmachine(kind k, const QString &name, const QBluetoothAddress &address, QObject *parent)
    : simmachine(name.isEmpty() ? defaultName(k) : name, address, parent), m_kind(k)
{
    using f = ftmsfeature;
    switch (k) {
    case Treadmill:
        m_targets = f::SpeedTarget | f::InclinationTarget;
        break;
    case Bike:
        m_targets = f::ResistanceTarget | f::PowerTarget | f::IndoorBikeSimulation;
        break;
    case Rower:
        m_targets = f::ResistanceTarget;
        break;
    case CrossTrainer:
        m_targets = f::ResistanceTarget | f::InclinationTarget;
        break;
    }
    limits l;
    l.minSpeed = 0;
    l.maxSpeed = 20;
    l.minIncline = 0;
    l.maxIncline = 15;
    l.minResistance = minLevel;
    l.maxResistance = maxLevel;
    setLimits(l);
    if (k != Treadmill)
        setCadence(k == Rower ? 26 : 70);
    setTargetResistance(5);
    connect(&m_report, &QTimer::timeout, this, &simftmsmachine::sendData);
    m_report.start(1000);
    powerOn();
}

QString simftmsmachine::defaultName(kind k)
{
    static const char *const names[] = {"FTMS-Treadmill-", "FTMS-Bike-", "FTMS-Rower-", "FTMS-CrossTrainer-"};
    return QString::fromLatin1(names[k]) +
           QStringLiteral("%1").arg(QRandomGenerator::global()->bounded(10000), 4, 10, QLatin1Char('0'));
}

quint16 simftmsmachine::dataCharacteristic() const
{
    switch (m_kind) {
    case Treadmill:
        return ftmsdata::TreadmillData;
    case Bike:
        return ftmsdata::IndoorBikeData;
    case Rower:
        return ftmsdata::RowerData;
    case CrossTrainer:
        return ftmsdata::CrossTrainerData;
    }
    return ftmsdata::TreadmillData;
}

QLowEnergyServiceData simftmsmachine::serviceData() const
{
    using f = ftmsfeature;
    using props = QLowEnergyCharacteristic;
    quint32 machine =
        f::TotalDistanceSupported | f::ExpendedEnergySupported | f::HeartRateSupported | f::ElapsedTimeSupported;
    if (m_kind != Treadmill)
        machine |= f::ResistanceLevelSupported | f::PowerMeasurementSupported;
    if (m_kind == Bike)
        machine |= f::CadenceSupported;
    if (m_kind == Treadmill || m_kind == CrossTrainer)
        machine |= f::InclinationSupported;
    QLowEnergyServiceData s;
    s.setType(QLowEnergyServiceData::ServiceTypePrimary);
    s.setUuid(QBluetoothUuid(quint16(FitnessMachineService)));
    s.addCharacteristic(characteristic(FeatureUuid, props::Read, f::encode(machine, m_targets)));
    s.addCharacteristic(characteristic(dataCharacteristic(), props::Notify));
    s.addCharacteristic(characteristic(TrainingStatusUuid, props::Read | props::Notify,
                                       ftmscontrol::trainingStatusValue(ftmscontrol::Idle)));
    if (m_targets & f::SpeedTarget)
        s.addCharacteristic(characteristic(SpeedRangeUuid, props::Read, rangeBytes(0, 2000, 10)));
    if (m_targets & f::InclinationTarget)
        s.addCharacteristic(characteristic(InclinationRangeUuid, props::Read, rangeBytes(0, 150, 5)));
    if (m_targets & f::ResistanceTarget)
        s.addCharacteristic(
            characteristic(ResistanceRangeUuid, props::Read, rangeBytes(minLevel * 10, maxLevel * 10, 10)));
    if (m_targets & f::PowerTarget)
        s.addCharacteristic(characteristic(PowerRangeUuid, props::Read, rangeBytes(0, maxPower, 1)));
    s.addCharacteristic(characteristic(MachineStatusUuid, props::Notify));
    s.addCharacteristic(characteristic(ControlPointUuid, props::Write | props::Indicate));
    return s;
}

void simftmsmachine::received(const QBluetoothUuid &characteristic, const QByteArray &value)
{
    if (characteristic != QBluetoothUuid(quint16(ControlPointUuid)) || value.isEmpty())
        return;
    QByteArray status;
    const quint8 result = answer(value, status);
    const QByteArray response = controlpoint::response(quint8(value.at(0)), result);
    m_answers << value.toHex(' ') + " -> " + response.toHex(' ');
    while (m_answers.size() > historyLimit())
        m_answers.removeFirst();
    notify(QBluetoothUuid(quint16(ControlPointUuid)), response);
    if (result == ftmsfeature::Success && !status.isEmpty())
        notify(QBluetoothUuid(quint16(MachineStatusUuid)), status);
}

quint8 simftmsmachine::answer(const QByteArray &write, QByteArray &status)
{
    using f = ftmsfeature;
    const quint8 op = quint8(write.at(0));
    if (op == controlpoint::RequestControl) {
        m_controlled = true;
        return f::Success;
    }
    if (!m_controlled)
        return f::ControlNotPermitted;
    if (op == f::SetTargetPowerOp) {
        int watts = 0;
        if (!(m_targets & f::PowerTarget))
            return f::OpCodeNotSupported;
        if (!f::decodeTargetPower(write, watts))
            return f::InvalidParameter;
        if (watts < 0 || watts > maxPower)
            return f::InvalidParameter;
        m_targetPower = watts;
        status = withU16(f::TargetPowerChanged, watts);
        return f::Success;
    }
    const controlpoint::request r = controlpoint::decode(write);
    if (r.status == controlpoint::request::Unknown)
        return f::OpCodeNotSupported;
    const quint32 needs = op == controlpoint::SetTargetSpeed                      ? quint32(f::SpeedTarget)
                          : op == controlpoint::SetTargetInclination              ? quint32(f::InclinationTarget)
                          : op == controlpoint::SetTargetResistanceLevel          ? quint32(f::ResistanceTarget)
                          : op == controlpoint::SetIndoorBikeSimulationParameters ? quint32(f::IndoorBikeSimulation)
                                                                                  : 0;
    if (needs && !(m_targets & needs))
        return f::OpCodeNotSupported;
    if (r.status == controlpoint::request::TooShort)
        return f::InvalidParameter;
    switch (op) {
    case controlpoint::Reset:
        m_controlled = false;
        m_targetPower = 0;
        status = QByteArray(1, char(f::StatusReset));
        return f::Success;
    case controlpoint::SetTargetSpeed:
        if (r.speed > 2000)
            return f::InvalidParameter;
        setTargetSpeed(r.speedKmh());
        status = withU16(f::TargetSpeedChanged, r.speed);
        return f::Success;
    case controlpoint::SetTargetInclination:
        if (r.inclination < 0 || r.inclination > 150)
            return f::InvalidParameter;
        setTargetIncline(r.inclinationPercent());
        status = withU16(f::TargetInclineChanged, r.inclination);
        return f::Success;
    case controlpoint::SetTargetResistanceLevel:
        if (r.resistance < minLevel * 10 || r.resistance > maxLevel * 10)
            return f::InvalidParameter;
        m_targetPower = 0;
        setTargetResistance(r.level());
        status = QByteArray(1, char(f::TargetResistanceChanged)) + char(r.resistance);
        return f::Success;
    case controlpoint::SetIndoorBikeSimulationParameters:
        m_targetPower = 0;
        m_grade = r.gradePercent();
        // Harder as the road climbs: a level a percent above the middle one.
        setTargetResistance(qBound(minLevel, int(std::lround(10 + m_grade)), maxLevel));
        status = QByteArray(1, char(0x12)) + r.parameters;
        return f::Success;
    case controlpoint::StartOrResume:
        m_running = true;
        if (m_kind == Treadmill && targetSpeed() <= 0)
            setTargetSpeed(3);
        status = QByteArray(1, char(f::StartedOrResumedByUser));
        notify(QBluetoothUuid(quint16(TrainingStatusUuid)), ftmscontrol::trainingStatusValue(ftmscontrol::ManualMode));
        return f::Success;
    case controlpoint::StopOrPause:
        if (r.stopOrPause != 1 && r.stopOrPause != 2)
            return f::InvalidParameter;
        m_running = false;
        if (m_kind == Treadmill)
            setTargetSpeed(0);
        status = QByteArray(1, char(f::StoppedOrPausedByUser)) + char(r.stopOrPause);
        notify(QBluetoothUuid(quint16(TrainingStatusUuid)), ftmscontrol::trainingStatusValue(ftmscontrol::Idle));
        return f::Success;
    default:
        return f::OpCodeNotSupported;
    }
}

void simftmsmachine::takeControlBack()
{
    m_controlled = false;
    notify(QBluetoothUuid(quint16(MachineStatusUuid)), QByteArray(1, char(ftmsfeature::ControlPermissionLost)));
}

void simftmsmachine::linkLost()
{
    m_controlled = false;
}

double simftmsmachine::power() const
{
    if (m_kind == Treadmill)
        return simmachine::power();
    if (m_targetPower > 0 && cadence() > 0)
        return m_targetPower;
    // Watts from the cadence and the load, roughly as a flywheel brake gives them.
    return cadence() * (0.4 + 0.12 * resistance()) * (m_kind == Rower ? 2.5 : 1.0);
}

void simftmsmachine::step(double seconds)
{
    if (m_kind == Treadmill)
        return;
    // The road speed of the pedals (or the boat of the strokes): 0.35 km/h per rpm.
    setSpeedNow(cadence() * (m_kind == Rower ? 0.55 : 0.35));
    m_strokes += cadence() * seconds / 60.0;
}

void simftmsmachine::sendData()
{
    using f = ftmsdata;
    f::values v;
    const double kcal = calories();
    v.set(f::TotalDistance, distance() * 1000.0).set(f::TotalEnergy, kcal).set(f::ElapsedTime, elapsed());
    if (heart() > 0)
        v.set(f::HeartRate, heart());
    switch (m_kind) {
    case Treadmill:
        v.set(f::InstantaneousSpeed, speed()).set(f::Inclination, incline());
        break;
    case Bike:
        v.set(f::InstantaneousSpeed, speed())
            .set(f::InstantaneousCadence, cadence())
            .set(f::ResistanceLevel, resistance())
            .set(f::InstantaneousPower, power());
        break;
    case Rower: {
        v.set(f::StrokeRate, cadence())
            .set(f::StrokeCount, std::floor(m_strokes))
            .set(f::ResistanceLevel, resistance())
            .set(f::InstantaneousPower, power());
        // Seconds per 500 m at the boat's speed.
        if (speed() > 0)
            v.set(f::InstantaneousPace, 500.0 / (speed() / 3.6));
        break;
    }
    case CrossTrainer:
        v.set(f::InstantaneousSpeed, speed())
            .set(f::StepPerMinute, cadence())
            .set(f::StrideCount, std::floor(m_strokes))
            .set(f::Inclination, incline())
            .set(f::ResistanceLevel, resistance() * 10.0 / 10.0)
            .set(f::InstantaneousPower, power());
        break;
    }
    notify(QBluetoothUuid(dataCharacteristic()), f::encode(f::characteristic(dataCharacteristic()), v));
}
