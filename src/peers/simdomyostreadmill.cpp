/*
 * Gives the shared Domyos console a treadmill's behaviour: target frames set belt speed and
 * incline, and the status reports the values the simulation has reached. Framing and answers stay
 * in the base class.
 */
#include "simdomyostreadmill.h"

#include <QRandomGenerator>

#include <cmath>

simdomyostreadmill::simdomyostreadmill(const QString &name, const QBluetoothAddress &address, QObject *parent)
    : simdomyosmachine(name.isEmpty() ? defaultName() : name, address, parent)
{
    powerOn();
}

QString simdomyostreadmill::defaultName()
{
    // The number is padded to four digits: 42 gives Domyos-TC-0042.
    return QStringLiteral("Domyos-TC-%1").arg(QRandomGenerator::global()->bounded(10000), 4, 10, QLatin1Char('0'));
}

void simdomyostreadmill::handle(const QByteArray &frame)
{
    const auto code = static_cast<uint8_t>(frame.at(1));
    switch (code) {
    case domyosframes::targets:
        // Raw targets are in tenths: 85 becomes 8.5 km/h, and an incline of 15 becomes 1.5 %.
        setTargetSpeed(domyosframes::targetSpeedRaw(frame) / 10.0);
        setTargetIncline(domyosframes::targetInclineRaw(frame) / 10.0);
        break;
    case domyosframes::startStop:
        // A non-zero byte changes nothing here.
        if (frame.at(2) == 0)
            setTargetSpeed(0);
        break;
    case domyosframes::fan:
        if (static_cast<uint8_t>(frame.at(2)) <= 5)
            setFan(static_cast<uint8_t>(frame.at(2)));
        break;
    default:
        break;
    }
}

domyosstatus simdomyostreadmill::status()
{
    domyosstatus s;
    s.inclineRaw = domyosframes::rawFromIncline(incline());
    s.speed = std::round(speed() * 10) / 10;
    s.calories = calories();
    s.distance = distance();
    s.heart = heart();
    s.fan = fan();
    return s;
}

void simdomyostreadmill::linkLost()
{
    // The base must run too, as it discards a half-received frame.
    simdomyosmachine::linkLost();
    if (m_stopOnLoss)
        setTargetSpeed(0);
}
