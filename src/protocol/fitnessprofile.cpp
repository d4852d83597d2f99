#include "fitnessprofile.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>

namespace {
using props = QLowEnergyCharacteristic::PropertyType;

QLowEnergyCharacteristicData characteristic(fitnessprofile::uuid16 id, QLowEnergyCharacteristic::PropertyTypes p,
                                            const QByteArray &value)
{
    QLowEnergyCharacteristicData c;
    c.setUuid(fitnessprofile::uuid(id));
    c.setProperties(p);
    c.setValue(value);
    return c;
}

void addCccd(QLowEnergyCharacteristicData &c, const QByteArray &initial)
{
    c.addDescriptor(
        QLowEnergyDescriptorData(fitnessprofile::uuid(fitnessprofile::ClientCharacteristicConfiguration), initial));
}

QLowEnergyServiceData primary(fitnessprofile::uuid16 id)
{
    QLowEnergyServiceData s;
    s.setType(QLowEnergyServiceData::ServiceTypePrimary);
    s.setUuid(fitnessprofile::uuid(id));
    return s;
}

const QByteArray notifyOn = QByteArray::fromHex("0100");
const QByteArray allOff = QByteArray::fromHex("0000");
} // namespace

QString fitnessprofile::localName()
{
    return QStringLiteral("PaceRelay");
}

QLowEnergyServiceData fitnessprofile::treadmillService()
{
    QLowEnergyServiceData s = primary(FitnessMachineService);
    // Features 0x1408: inclination, heart rate, elapsed time; no target-setting bits.
    s.addCharacteristic(characteristic(FitnessMachineFeature, props::Read, QByteArray::fromHex("0814000000000000")));
    QLowEnergyCharacteristicData data = characteristic(TreadmillData, props::Read | props::Notify, QByteArray());
    addCccd(data, notifyOn);
    s.addCharacteristic(data);
    s.addCharacteristic(characteristic(FitnessMachineControlPoint, props::Write, QByteArray()));
    return s;
}

QLowEnergyServiceData fitnessprofile::bikeService()
{
    QLowEnergyServiceData s = primary(FitnessMachineService);
    // Features 0x1480: resistance level, heart rate, elapsed time; no target-setting bits.
    s.addCharacteristic(characteristic(FitnessMachineFeature, props::Read, QByteArray::fromHex("8014000000000000")));
    // 1.0 to 15.0 in steps of 1.0, in units of 0.1.
    s.addCharacteristic(
        characteristic(SupportedResistanceLevelRange, props::Read, QByteArray::fromHex("0a0096000a00")));
    QLowEnergyCharacteristicData control =
        characteristic(FitnessMachineControlPoint, props::Write | props::Indicate, QByteArray());
    addCccd(control, allOff);
    s.addCharacteristic(control);
    QLowEnergyCharacteristicData data = characteristic(IndoorBikeData, props::Read | props::Notify, QByteArray());
    addCccd(data, notifyOn);
    s.addCharacteristic(data);
    return s;
}

QLowEnergyServiceData fitnessprofile::cadenceService()
{
    QLowEnergyServiceData s = primary(CyclingSpeedAndCadenceService);
    s.addCharacteristic(characteristic(CscFeature, props::Read, QByteArray::fromHex("0200")));
    QLowEnergyCharacteristicData measurement =
        characteristic(CscMeasurement, props::Read | props::Notify, QByteArray());
    addCccd(measurement, notifyOn);
    s.addCharacteristic(measurement);
    s.addCharacteristic(characteristic(SensorLocation, props::Read, QByteArray::fromHex("0d")));
    QLowEnergyCharacteristicData control = characteristic(ScControlPoint, props::Write | props::Indicate, QByteArray());
    addCccd(control, allOff);
    s.addCharacteristic(control);
    return s;
}

QLowEnergyServiceData fitnessprofile::heartRateService()
{
    QLowEnergyServiceData s = primary(HeartRateService);
    QLowEnergyCharacteristicData measurement = characteristic(HeartRateMeasurement, props::Notify, allOff);
    addCccd(measurement, allOff);
    s.addCharacteristic(measurement);
    return s;
}

QLowEnergyAdvertisingData fitnessprofile::advertising(const QList<QBluetoothUuid> &services)
{
    QLowEnergyAdvertisingData a;
    a.setDiscoverability(QLowEnergyAdvertisingData::DiscoverabilityGeneral);
    a.setIncludePowerLevel(true);
    a.setLocalName(localName());
    a.setServices(services);
    return a;
}

QLowEnergyAdvertisingParameters fitnessprofile::advertisingParameters()
{
    QLowEnergyAdvertisingParameters p;
    p.setInterval(100, 100);
    return p;
}
