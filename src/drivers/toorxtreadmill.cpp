#include "toorxtreadmill.h"

#include "families.h"
#include "rfcommlink.h"
#include "toorxlines.h"

toorxtreadmill::toorxtreadmill()
{
    refresh = startTicks(200, &toorxtreadmill::update);
    link = new rfcommlink(this, familyRule(devicefamily::ToorxTreadmill));
    connect(link, &rfcommlink::connected, this, [this] { initDone = true; });
    connect(link, &rfcommlink::received, this, &toorxtreadmill::lineReceived);
}

void toorxtreadmill::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    link->offer(device);
}

void toorxtreadmill::update()
{
    if (!initDone || !link->send(toorxlines::poll()))
        return;
    emit debug(QStringLiteral("write poll"));
}

void toorxtreadmill::lineReceived(const QByteArray &line)
{
    // Every byte of the line: the fields are binary and hold zeros, where Qt would stop.
    emit debug(link->peerName() + QString::fromUtf8(line.constData(), line.size()));
    toorxlines::status s;
    if (!toorxlines::decodeStatus(line, s))
        return;
    elapsedSeconds = s.elapsedSeconds;
    distanceKm = s.distance;
    caloriesKcal = s.energy;
    speedKmh = s.speedKmh;
    inclinationPercent = s.inclinationPercent;
    if (s.hasHeart)
        heartBpm = s.heartBpm;
}
