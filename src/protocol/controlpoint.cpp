#include "controlpoint.h"

#include "ftmsdata.h"

#include <cmath>

namespace {
quint16 u16At(const QByteArray &b, int i)
{
    return quint16(quint8(b.at(i)) | (quint8(b.at(i + 1)) << 8));
}

void putU16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xFF));
    out.append(char(v >> 8));
}
} // namespace

int controlpoint::requestLength(quint8 op)
{
    switch (op) {
    case SetTargetSpeed:
    case SetTargetInclination:
        return 3;
    case SetTargetResistanceLevel:
    case StopOrPause:
        return 2;
    case SetIndoorBikeSimulationParameters:
        return 7;
    default:
        return 1;
    }
}

QString controlpoint::opcodeName(quint8 op)
{
    switch (op) {
    case RequestControl:
        return QStringLiteral("Request Control");
    case Reset:
        return QStringLiteral("Reset");
    case SetTargetSpeed:
        return QStringLiteral("Set Target Speed");
    case SetTargetInclination:
        return QStringLiteral("Set Target Inclination");
    case SetTargetResistanceLevel:
        return QStringLiteral("Set Target Resistance Level");
    case StartOrResume:
        return QStringLiteral("Start or Resume");
    case StopOrPause:
        return QStringLiteral("Stop or Pause");
    case SetIndoorBikeSimulationParameters:
        return QStringLiteral("Set Indoor Bike Simulation Parameters");
    case ResponseCode:
        return QStringLiteral("Response Code");
    default:
        return QStringLiteral("op code 0x") + QString::number(op, 16).rightJustified(2, QLatin1Char('0'));
    }
}

controlpoint::request controlpoint::decode(const QByteArray &write)
{
    request r;
    if (write.isEmpty())
        return r;
    r.op = quint8(write.at(0));
    switch (r.op) {
    case RequestControl:
    case Reset:
    case SetTargetSpeed:
    case SetTargetInclination:
    case SetTargetResistanceLevel:
    case StartOrResume:
    case StopOrPause:
    case SetIndoorBikeSimulationParameters:
        break;
    default:
        r.status = request::Unknown;
        return r;
    }
    const int length = requestLength(r.op);
    if (write.size() < length) {
        r.status = request::TooShort;
        return r;
    }
    r.status = request::Complete;
    r.parameters = write.mid(1, length - 1);
    switch (r.op) {
    case SetTargetSpeed:
        r.speed = u16At(write, 1);
        break;
    case SetTargetInclination:
        r.inclination = qint16(u16At(write, 1));
        break;
    case SetTargetResistanceLevel:
        r.resistance = quint8(write.at(1));
        break;
    case StopOrPause:
        r.stopOrPause = quint8(write.at(1));
        break;
    case SetIndoorBikeSimulationParameters:
        r.windSpeed = qint16(u16At(write, 1));
        r.grade = qint16(u16At(write, 3));
        r.rollingResistance = quint8(write.at(5));
        r.windResistance = quint8(write.at(6));
        break;
    default:
        break;
    }
    return r;
}

controlpoint::treadmillrequest controlpoint::decodeTreadmill(const QByteArray &write)
{
    const request q = decode(write);
    treadmillrequest r;
    if (q.status == request::Empty)
        return r;
    r.op = q.op;
    switch (r.op) {
    case SetTargetSpeed:
    case SetTargetInclination:
        if (q.status == request::TooShort) {
            r.what = treadmillrequest::TooShort;
        } else if (r.op == SetTargetSpeed) {
            r.what = treadmillrequest::SetSpeed;
            r.speed = q.speedKmh();
        } else {
            r.what = treadmillrequest::SetInclination;
            r.inclination = q.inclinationPercent();
        }
        return r;
    case StartOrResume:
        r.what = treadmillrequest::Start;
        return r;
    case StopOrPause:
        // Stop and pause alike; the parameter byte is not needed.
        r.what = treadmillrequest::Stop;
        return r;
    default:
        r.what = treadmillrequest::Ignored;
        return r;
    }
}

controlpoint::bikerequest controlpoint::decodeBike(const QByteArray &write)
{
    const request q = decode(write);
    bikerequest r;
    if (q.status == request::Empty)
        return r;
    r.op = q.op;
    r.result = Success;
    switch (r.op) {
    case RequestControl:
        r.what = bikerequest::RequestControl;
        break;
    case Reset:
        // Mandatory in the Fitness Machine Service; applications send it on connecting and give
        // up when it is refused.
        r.what = bikerequest::Reset;
        break;
    case StartOrResume:
        r.what = bikerequest::Start;
        break;
    case SetTargetResistanceLevel:
    case SetIndoorBikeSimulationParameters:
        if (q.status == request::TooShort) {
            r.what = bikerequest::Invalid;
            r.result = InvalidParameter;
        } else if (r.op == SetTargetResistanceLevel) {
            r.what = bikerequest::SetResistance;
            r.level = q.level();
        } else {
            r.what = bikerequest::Simulation;
            r.grade = q.gradePercent();
        }
        break;
    default:
        r.what = bikerequest::NotSupported;
        r.result = OpCodeNotSupported;
        break;
    }
    return r;
}

QByteArray controlpoint::scResponse(quint8 op, quint8 result)
{
    QByteArray out;
    out.append(char(0x10));
    out.append(char(op));
    out.append(char(result));
    return out;
}

QByteArray controlpoint::response(quint8 op, quint8 result)
{
    QByteArray out;
    out.append(char(ResponseCode));
    out.append(char(op));
    out.append(char(result));
    return out;
}

controlpoint::responseinfo controlpoint::decodeResponse(const QByteArray &value)
{
    responseinfo r;
    if (value.size() < 3 || quint8(value.at(0)) != ResponseCode)
        return r;
    r.valid = true;
    r.requestOp = quint8(value.at(1));
    r.result = quint8(value.at(2));
    return r;
}

qint8 controlpoint::resistanceForGrade(double gradePercent, quint8 gain, quint8 offset)
{
    const double scaled = gain * gradePercent;
    // A grade comes from 16 bits, so this stays far inside 32 bits; the guard keeps odd input defined.
    const qint32 x = std::isfinite(scaled) && std::fabs(scaled) < 2.0e9 ? qint32(std::trunc(scaled)) : 0;
    const quint32 sum = quint32(x) + offset + 1u;
    return qint8(quint8(sum & 0xFF));
}

QByteArray controlpoint::requestControl()
{
    return QByteArray(1, char(RequestControl));
}

QByteArray controlpoint::reset()
{
    return QByteArray(1, char(Reset));
}

QByteArray controlpoint::setTargetSpeed(double kmh)
{
    QByteArray out(1, char(SetTargetSpeed));
    putU16(out, ftmsdata::low16(kmh * 100.0));
    return out;
}

QByteArray controlpoint::setTargetInclination(double percent)
{
    QByteArray out(1, char(SetTargetInclination));
    putU16(out, ftmsdata::low16(percent * 10.0));
    return out;
}

QByteArray controlpoint::setTargetResistanceLevel(quint8 tenths)
{
    QByteArray out(1, char(SetTargetResistanceLevel));
    out.append(char(tenths));
    return out;
}

QByteArray controlpoint::startOrResume()
{
    return QByteArray(1, char(StartOrResume));
}

QByteArray controlpoint::stopOrPause(quint8 parameter)
{
    QByteArray out(1, char(StopOrPause));
    out.append(char(parameter));
    return out;
}

QByteArray controlpoint::indoorBikeSimulation(double gradePercent, double windSpeedMs, quint8 rollingResistance,
                                              quint8 windResistance)
{
    QByteArray out(1, char(SetIndoorBikeSimulationParameters));
    putU16(out, ftmsdata::low16(windSpeedMs * 1000.0));
    putU16(out, ftmsdata::low16(gradePercent * 100.0));
    out.append(char(rollingResistance));
    out.append(char(windResistance));
    return out;
}
