#include "toorxtreadmill.h"

#include "rfcommlink.h"
#include "toorxlines.h"

toorxtreadmill::toorxtreadmill()
{
    refresh = new QTimer(this);
    connect(refresh, &QTimer::timeout, this, &toorxtreadmill::update);
    refresh->start(200);
    link = new rfcommlink(this);
    connect(link, &rfcommlink::connected, this, [this] { initDone = true; });
    connect(link, &rfcommlink::received, this, &toorxtreadmill::lineReceived);
    connect(link, &rfcommlink::lost, this, &toorxtreadmill::disconnected);
    connect(link, &rfcommlink::gaveUp, this, [this] { giveUp(); });
}

toorxtreadmill::~toorxtreadmill() = default;

void toorxtreadmill::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    emit debug(QStringLiteral("Found new device: ") + device.name() + QStringLiteral(" (") +
               device.address().toString() + QStringLiteral(")"));
    if (!device.name().startsWith(QStringLiteral("TRX ROUTE KEY")))
        return;
    deviceInfo = device;
    link->open(device);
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
