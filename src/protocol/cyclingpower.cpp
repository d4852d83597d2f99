#include "cyclingpower.h"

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

// Reads little-endian fields in order, never beyond the value's end; a read past it fails the
// whole value.
class reader
{
public:
    explicit reader(const QByteArray &v) : data(v) {}
    bool ok() const { return good; }
    quint32 take(int bytes)
    {
        if (!good || bytes > data.size() - at) {
            good = false;
            return 0;
        }
        quint32 v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= quint32(quint8(data.at(at + i))) << (8 * i);
        at += bytes;
        return v;
    }

private:
    const QByteArray &data;
    int at = 0;
    bool good = true;
};
} // namespace

QLowEnergyServiceData cyclingpower::service()
{
    QLowEnergyServiceData s;
    s.setType(QLowEnergyServiceData::ServiceTypePrimary);
    s.setUuid(QBluetoothUuid(quint16(CyclingPowerService)));
    s.addCharacteristic(characteristic(CyclingPowerMeasurement, props::Notify, QByteArray(), true));
    QByteArray feature;
    put(feature, features, 4);
    s.addCharacteristic(characteristic(CyclingPowerFeature, props::Read, feature));
    s.addCharacteristic(characteristic(SensorLocation, props::Read, QByteArray(1, char(location))));
    s.addCharacteristic(characteristic(CyclingPowerControlPoint, props::Write | props::Indicate, QByteArray(), true));
    return s;
}

QByteArray cyclingpower::measurement(int watts, double crankRevolutions, quint16 lastCrankEventTime)
{
    QByteArray out;
    put(out, 0x0020, 2);
    put(out, quint16(qint16(qBound(-32768, watts, 32767))), 2);
    // Truncated towards zero, then the low 16 bits: the count wraps as the standard expects.
    const double whole = std::isfinite(crankRevolutions) ? std::trunc(crankRevolutions) : 0.0;
    put(out, ftmsdata::low16(whole), 2);
    put(out, lastCrankEventTime, 2);
    return out;
}

cyclingpower::sample cyclingpower::decode(const QByteArray &value)
{
    sample s;
    reader r(value);
    s.flags = quint16(r.take(2));
    s.power = qint16(quint16(r.take(2)));
    s.hasBalance = s.flags & 0x0001;
    if (s.hasBalance)
        s.balance = quint8(r.take(1));
    s.hasTorque = s.flags & 0x0004;
    if (s.hasTorque)
        s.torque = quint16(r.take(2));
    s.hasWheel = s.flags & 0x0010;
    if (s.hasWheel) {
        s.wheelRevolutions = r.take(4);
        s.lastWheelEventTime = quint16(r.take(2));
    }
    s.hasCrank = s.flags & 0x0020;
    if (s.hasCrank) {
        s.crankRevolutions = quint16(r.take(2));
        s.lastCrankEventTime = quint16(r.take(2));
    }
    // Extreme force and torque magnitudes (two s16 each), extreme angles (two 12-bit values in
    // three bytes), top and bottom dead spot angles (u16 each): read past, not kept.
    if (s.flags & 0x0040)
        r.take(4);
    if (s.flags & 0x0080)
        r.take(4);
    if (s.flags & 0x0100)
        r.take(3);
    if (s.flags & 0x0200)
        r.take(2);
    if (s.flags & 0x0400)
        r.take(2);
    s.hasEnergy = s.flags & 0x0800;
    if (s.hasEnergy)
        s.energy = quint16(r.take(2));
    s.valid = r.ok();
    return s;
}

QByteArray cyclingpower::answer(const QByteArray &write)
{
    if (write.isEmpty())
        return QByteArray();
    return response(quint8(write.at(0)), controlpoint::OpCodeNotSupported);
}

QByteArray cyclingpower::response(quint8 op, quint8 result)
{
    QByteArray out;
    out.append(char(ResponseCode));
    out.append(char(op));
    out.append(char(result));
    return out;
}
