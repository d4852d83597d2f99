#include "ftmsfeature.h"

namespace {
quint32 u32(const QByteArray &b, int at)
{
    return quint32(quint8(b.at(at))) | quint32(quint8(b.at(at + 1))) << 8 | quint32(quint8(b.at(at + 2))) << 16 |
           quint32(quint8(b.at(at + 3))) << 24;
}

int u16(const QByteArray &b, int at, bool isSigned)
{
    const quint16 raw = quint16(quint8(b.at(at))) | quint16(quint8(b.at(at + 1))) << 8;
    return isSigned ? int(qint16(raw)) : int(raw);
}

void put32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}
} // namespace

ftmsfeature::features ftmsfeature::decode(const QByteArray &value)
{
    features f;
    if (value.size() < 8)
        return f;
    f.valid = true;
    f.machine = u32(value, 0);
    f.targets = u32(value, 4);
    return f;
}

QByteArray ftmsfeature::encode(quint32 machine, quint32 targets)
{
    QByteArray out;
    put32(out, machine);
    put32(out, targets);
    return out;
}

ftmsfeature::range ftmsfeature::decodeRange(const QByteArray &value, bool isSigned)
{
    range r;
    if (value.size() < 6)
        return r;
    r.valid = true;
    r.minimum = u16(value, 0, isSigned);
    r.maximum = u16(value, 2, isSigned);
    r.increment = u16(value, 4, false);
    return r;
}

quint16 ftmsfeature::machineTypeOf(const QByteArray &serviceData)
{
    if (serviceData.size() < 3 || (quint8(serviceData.at(0)) & 0x01) == 0)
        return 0;
    return quint16(u16(serviceData, 1, false));
}

QString ftmsfeature::statusName(quint8 op)
{
    switch (op) {
    case StatusReset:
        return QStringLiteral("reset");
    case StoppedOrPausedByUser:
        return QStringLiteral("stopped or paused by the user");
    case StoppedBySafetyKey:
        return QStringLiteral("stopped by the safety key");
    case StartedOrResumedByUser:
        return QStringLiteral("started or resumed by the user");
    case TargetSpeedChanged:
        return QStringLiteral("target speed changed");
    case TargetInclineChanged:
        return QStringLiteral("target incline changed");
    case TargetResistanceChanged:
        return QStringLiteral("target resistance changed");
    case TargetPowerChanged:
        return QStringLiteral("target power changed");
    case ControlPermissionLost:
        return QStringLiteral("control permission lost");
    default:
        return QStringLiteral("status ") + QString::number(op, 16).rightJustified(2, QLatin1Char('0'));
    }
}

QString ftmsfeature::resultName(quint8 code)
{
    switch (code) {
    case Success:
        return QStringLiteral("success");
    case OpCodeNotSupported:
        return QStringLiteral("op code not supported");
    case InvalidParameter:
        return QStringLiteral("invalid parameter");
    case OperationFailed:
        return QStringLiteral("operation failed");
    case ControlNotPermitted:
        return QStringLiteral("control not permitted");
    default:
        return QStringLiteral("reserved ") + QString::number(code, 16).rightJustified(2, QLatin1Char('0'));
    }
}

QByteArray ftmsfeature::setTargetPower(int watts)
{
    const qint16 w = qint16(qBound(-32768, watts, 32767));
    QByteArray out(1, char(SetTargetPowerOp));
    out.append(char(quint16(w) & 0xff));
    out.append(char(quint16(w) >> 8));
    return out;
}

bool ftmsfeature::decodeTargetPower(const QByteArray &write, int &watts)
{
    if (write.size() < 3 || quint8(write.at(0)) != SetTargetPowerOp)
        return false;
    watts = u16(write, 1, true);
    return true;
}
