#include "fitnessprofile.h"

#include "cyclingpower.h"
#include "ftmscontrol.h"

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

namespace {
void addStatusAndControl(QLowEnergyServiceData &s)
{
    QLowEnergyCharacteristicData control =
        characteristic(fitnessprofile::FitnessMachineControlPoint, props::Write | props::Indicate, QByteArray());
    addCccd(control, allOff);
    s.addCharacteristic(control);
    QLowEnergyCharacteristicData status =
        characteristic(fitnessprofile::FitnessMachineStatus, props::Notify, QByteArray());
    addCccd(status, allOff);
    s.addCharacteristic(status);
}

QLowEnergyCharacteristicData trainingStatus()
{
    QLowEnergyCharacteristicData c = characteristic(fitnessprofile::TrainingStatus, props::Read | props::Notify,
                                                    ftmscontrol::trainingStatusValue(ftmscontrol::Idle));
    addCccd(c, allOff);
    return c;
}
} // namespace

QLowEnergyServiceData fitnessprofile::fullTreadmillService(const requestlimits &limits)
{
    QLowEnergyServiceData s = primary(FitnessMachineService);
    // Features 0x1408: inclination, heart rate, elapsed time, all in the data. Target setting
    // 0x03: speed and inclination.
    s.addCharacteristic(characteristic(FitnessMachineFeature, props::Read, QByteArray::fromHex("0814000003000000")));
    QLowEnergyCharacteristicData data = characteristic(TreadmillData, props::Read | props::Notify, QByteArray());
    addCccd(data, allOff);
    s.addCharacteristic(data);
    s.addCharacteristic(trainingStatus());
    s.addCharacteristic(
        characteristic(SupportedSpeedRange, props::Read, ftmscontrol::rangeValue(ftmscontrol::speedRange(limits))));
    s.addCharacteristic(characteristic(SupportedInclinationRange, props::Read,
                                       ftmscontrol::rangeValue(ftmscontrol::inclinationRange(limits))));
    addStatusAndControl(s);
    return s;
}

QLowEnergyServiceData fitnessprofile::fullBikeService(const requestlimits &limits)
{
    QLowEnergyServiceData s = primary(FitnessMachineService);
    // Features 0x5482: cadence, resistance level, heart rate, elapsed time, power, all in the
    // data. Target setting 0x2004: resistance and indoor bike simulation.
    s.addCharacteristic(characteristic(FitnessMachineFeature, props::Read, QByteArray::fromHex("8254000004200000")));
    QLowEnergyCharacteristicData data = characteristic(IndoorBikeData, props::Read | props::Notify, QByteArray());
    addCccd(data, allOff);
    s.addCharacteristic(data);
    s.addCharacteristic(trainingStatus());
    s.addCharacteristic(characteristic(SupportedResistanceLevelRange, props::Read,
                                       ftmscontrol::rangeValue(ftmscontrol::resistanceRange(limits))));
    addStatusAndControl(s);
    return s;
}

QByteArray fitnessprofile::ftmsServiceData(machinetype type)
{
    QByteArray out;
    out.append(char(FitnessMachineService & 0xff));
    out.append(char(FitnessMachineService >> 8));
    out.append(char(0x01));
    out.append(char(type & 0xff));
    out.append(char(type >> 8));
    return out;
}

QLowEnergyAdvertisingData fitnessprofile::fullAdvertising(const QList<QBluetoothUuid> &services, machinetype type)
{
    QLowEnergyAdvertisingData a = advertising(services);
    // Qt 5 has no field for service data: the whole record is given raw, and the backends read
    // the items back from it. Flags (LE general discoverable, no BR/EDR), the 16-bit service
    // list, the service data, the TX power level (0 dBm) where the record has room, and the name.
    QByteArray raw = QByteArray::fromHex("020106");
    QByteArray list;
    for (const QBluetoothUuid &u : services) {
        const quint16 id = u.toUInt16();
        list.append(char(id & 0xff));
        list.append(char(id >> 8));
    }
    if (!list.isEmpty())
        raw += char(list.size() + 1) + QByteArray(1, char(0x03)) + list;
    const QByteArray data = ftmsServiceData(type);
    raw += char(data.size() + 1) + QByteArray(1, char(0x16)) + data;
    const QByteArray name = localName().toUtf8();
    // The power level only where it fits: the services a watch looks for come first.
    if (raw.size() + 3 + name.size() + 2 <= 31)
        raw += QByteArray::fromHex("020a00");
    raw += char(name.size() + 1) + QByteArray(1, char(0x09)) + name;
    a.setRawData(raw);
    return a;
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

QLowEnergyServiceData fitnessprofile::pairedWrites(QLowEnergyServiceData s)
{
    // Only the control points: the data stays readable by anyone. Encryption, not authentication:
    // a machine-side bridge has no screen or keys, so pairing is "just works".
    QList<QLowEnergyCharacteristicData> all = s.characteristics();
    for (QLowEnergyCharacteristicData &c : all)
        if (c.uuid() == uuid(FitnessMachineControlPoint) || c.uuid() == uuid(ScControlPoint) ||
            c.uuid() == QBluetoothUuid(quint16(cyclingpower::CyclingPowerControlPoint)))
            c.setWriteConstraints(QBluetooth::AttEncryptionRequired);
    s.setCharacteristics(all);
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

QByteArray fitnessprofile::relayMarker()
{
    return QByteArrayLiteral("KR");
}

QLowEnergyAdvertisingData fitnessprofile::scanResponse(const QLowEnergyAdvertisingData &advertising)
{
    QLowEnergyAdvertisingData r = advertising;
    r.setManufacturerData(RelayMarkerCompany, relayMarker());
    if (!advertising.rawData().isEmpty()) {
        const QByteArray name = localName().toUtf8();
        QByteArray raw = char(name.size() + 1) + QByteArray(1, char(0x09)) + name;
        const QByteArray marker = QByteArray::fromHex("ffff") + relayMarker();
        raw += char(marker.size() + 1) + QByteArray(1, char(0xff)) + marker;
        r.setRawData(raw);
    }
    return r;
}

bool fitnessprofile::isRelay(const QBluetoothDeviceInfo &device)
{
    return device.name().startsWith(localName()) || device.manufacturerData(RelayMarkerCompany) == relayMarker();
}

QLowEnergyAdvertisingParameters fitnessprofile::advertisingParameters()
{
    QLowEnergyAdvertisingParameters p;
    p.setInterval(100, 100);
    return p;
}
