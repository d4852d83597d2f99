#include "simdomyosbike.h"

#include <QRandomGenerator>

#include <cmath>

simdomyosbike::simdomyosbike(const QString &name, const QBluetoothAddress &address, QObject *parent)
    : simdomyosmachine(name.isEmpty() ? defaultName() : name, address, parent)
{
    limits l;
    l.minSpeed = 0;
    l.maxSpeed = 60;
    setLimits(l);
    // The bike's consoles send their status in one notification: the bridge does not join
    // fragments for bikes.
    setSplitStatus(false);
    powerOn();
}

QString simdomyosbike::defaultName()
{
    return QStringLiteral("Domyos-Bike-%1").arg(QRandomGenerator::global()->bounded(10000), 4, 10, QLatin1Char('0'));
}

void simdomyosbike::handle(const QByteArray &frame)
{
    if (static_cast<uint8_t>(frame.at(1)) != domyosframes::targets)
        return;
    // FF leaves the resistance as it is (the start-up frame sets nothing).
    if (static_cast<uint8_t>(frame.at(10)) != 0xFF)
        setTargetResistance(domyosframes::targetResistance(frame));
}

void simdomyosbike::step(double)
{
    setSpeedNow(cadence() * kmhPerRpm);
}

double simdomyosbike::power() const
{
    // Braking torque grows with the level; the power with the cadence at a given level.
    return cadence() * (0.8 + 0.35 * resistance());
}

domyosstatus simdomyosbike::status()
{
    domyosstatus s;
    s.inclineRaw = domyosframes::rawFromIncline(0);
    s.speed = std::round(speed() * 10) / 10;
    s.cadence = static_cast<uint8_t>(std::lround(cadence()));
    s.calories = calories();
    s.distance = distance();
    s.resistance = static_cast<int8_t>(m_reportedResistance != -1000 ? m_reportedResistance : resistance());
    s.heart = heart();
    return s;
}
