#include "runningspeed.h"

#include "controlpoint.h"
#include "fitnessprofile.h"
#include "ftmsdata.h"

#include <QLowEnergyCharacteristicData>
#include <QLowEnergyDescriptorData>

#include <cmath>

namespace {
using props = QLowEnergyCharacteristic::PropertyType;

QLowEnergyCharacteristicData characteristic(quint16 id, QLowEnergyCharacteristic::PropertyTypes p,
                                            const QByteArray &value, bool cccd = false)
{
    QLowEnergyCharacteristicData c;
    c.setUuid(QBluetoothUuid(id));
    c.setProperties(p);
    c.setValue(value);
    if (cccd)
        c.addDescriptor(QLowEnergyDescriptorData(
            fitnessprofile::uuid(fitnessprofile::ClientCharacteristicConfiguration), QByteArray::fromHex("0000")));
    return c;
}

void put(QByteArray &out, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

quint32 get(const QByteArray &in, int at, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v |= quint32(quint8(in.at(at + i))) << (8 * i);
    return v;
}
} // namespace

QLowEnergyServiceData runningspeed::service()
{
    QLowEnergyServiceData s;
    s.setType(QLowEnergyServiceData::ServiceTypePrimary);
    s.setUuid(QBluetoothUuid(quint16(RunningSpeedAndCadenceService)));
    QByteArray feature;
    put(feature, features, 2);
    s.addCharacteristic(characteristic(RscFeature, props::Read, feature));
    s.addCharacteristic(characteristic(RscMeasurement, props::Notify, QByteArray(), true));
    s.addCharacteristic(characteristic(SensorLocation, props::Read, QByteArray(1, char(location))));
    s.addCharacteristic(characteristic(ScControlPoint, props::Write | props::Indicate, QByteArray(), true));
    return s;
}

QByteArray runningspeed::measurement(double speedKmh, int stepsPerMinute, double distanceMeters)
{
    QByteArray out;
    out.append(char(0x02));
    const double speed = std::isfinite(speedKmh) && speedKmh > 0 ? speedKmh / 3.6 * 256.0 : 0.0;
    put(out, speed >= 65535 ? 65535u : quint32(ftmsdata::roundHalfUp(speed)), 2);
    out.append(char(stepsPerMinute > 0 ? qMin(stepsPerMinute, 255) : 0));
    // A counter: truncated, and its low 32 bits, as the field wraps.
    const double tenths = std::isfinite(distanceMeters) && distanceMeters > 0 ? std::floor(distanceMeters * 10.0) : 0.0;
    put(out, quint32(std::fmod(tenths, 4294967296.0)), 4);
    return out;
}

runningspeed::sample runningspeed::decode(const QByteArray &value)
{
    sample s;
    if (value.size() < 4)
        return s;
    s.flags = quint8(value.at(0));
    s.speedRaw = quint16(get(value, 1, 2));
    s.speed = s.speedRaw / 256.0;
    s.cadence = quint8(value.at(3));
    s.running = s.flags & 0x04;
    int at = 4;
    s.hasStride = s.flags & 0x01;
    if (s.hasStride) {
        if (value.size() < at + 2)
            return s;
        s.stride = get(value, at, 2) / 100.0;
        at += 2;
    }
    s.hasDistance = s.flags & 0x02;
    if (s.hasDistance) {
        if (value.size() < at + 4)
            return s;
        s.distanceRaw = get(value, at, 4);
        s.distance = s.distanceRaw / 10.0;
    }
    s.valid = true;
    return s;
}

runningspeed::request runningspeed::decodeRequest(const QByteArray &write)
{
    request r;
    if (write.isEmpty())
        return r;
    r.op = quint8(write.at(0));
    r.what = request::Refused;
    if (r.op != SetCumulativeValue) {
        r.result = controlpoint::OpCodeNotSupported;
        return r;
    }
    if (write.size() < 5) {
        r.result = controlpoint::InvalidParameter;
        return r;
    }
    r.what = request::SetDistance;
    r.cumulative = get(write, 1, 4);
    r.result = controlpoint::Success;
    return r;
}

QByteArray runningspeed::response(quint8 op, quint8 result)
{
    QByteArray out;
    out.append(char(ResponseCode));
    out.append(char(op));
    out.append(char(result));
    return out;
}
