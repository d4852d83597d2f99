#include "toorxtreadmill.h"

#include "radio.h"
#include "rfcommsocket.h"
#include "sdpsearch.h"
#include "toorxlines.h"

toorxtreadmill::toorxtreadmill()
{
    refresh = new QTimer(this);
    connect(refresh, &QTimer::timeout, this, &toorxtreadmill::update);
    refresh->start(200);
}

toorxtreadmill::~toorxtreadmill() = default;

void toorxtreadmill::deviceDiscovered(const QBluetoothDeviceInfo &device)
{
    emit debug(QStringLiteral("Found new device: ") + device.name() + QStringLiteral(" (") +
               device.address().toString() + QStringLiteral(")"));
    if (!device.name().startsWith(QStringLiteral("TRX ROUTE KEY")))
        return;
    deviceInfo = device;
    if (serviceDiscoveryAgent)
        return;
    serviceDiscoveryAgent = radio::current()->createSdpSearch(this);
    connect(serviceDiscoveryAgent, &sdpsearch::serviceDiscovered, this, &toorxtreadmill::serviceDiscovered);
    connect(serviceDiscoveryAgent, &sdpsearch::finished, this, &toorxtreadmill::serviceDiscoveryFinished);
    // The search is not limited to the machine: every nearby device's services come in.
    serviceDiscoveryAgent->start(QBluetoothServiceDiscoveryAgent::FullDiscovery);
}

void toorxtreadmill::serviceDiscovered(const QBluetoothServiceInfo &service)
{
    if (service.device().address() != deviceInfo.address())
        return;
    emit debug(QStringLiteral("Found new service: ") + service.serviceName() + QStringLiteral("(") +
               service.attribute(QBluetoothServiceInfo::ServiceId).value<QBluetoothUuid>().toString() +
               QStringLiteral(")"));
    if (!service.serviceName().contains(QStringLiteral("SerialPort")) || socket)
        return;
    emit debug(QStringLiteral("Serial port service found"));
    serviceDiscoveryAgent->stop();
    serialPortService = service;

    socket = radio::current()->createRfcommSocket(this);
    connect(socket, &rfcommsocket::readyRead, this, &toorxtreadmill::readSocket);
    connect(socket, &rfcommsocket::connected, this, &toorxtreadmill::rfCommConnected);
    connect(socket, &rfcommsocket::disconnected, this, &toorxtreadmill::disconnected);
    connect(socket, &rfcommsocket::error, this, &toorxtreadmill::onSocketErrorOccurred);
    emit debug(QStringLiteral("Create socket"));
    socket->connectToService(serialPortService, QIODevice::ReadWrite);
    emit debug(QStringLiteral("ConnectToService done"));
}

void toorxtreadmill::serviceDiscoveryFinished()
{
    if (socket)
        return;
    giveUpAttempt(QStringLiteral("Serial port service not found on ") + deviceInfo.name());
}

void toorxtreadmill::giveUpAttempt(const QString &why)
{
    // Nothing else would ever move this driver on: the manager takes it back and looks again.
    if (failedToConnect())
        return;
    emit debug(why + QStringLiteral(", trying again later"));
    giveUp();
}

void toorxtreadmill::rfCommConnected()
{
    emit debug(QStringLiteral("connected ") + socket->peerName());
    initDone = true;
}

void toorxtreadmill::update()
{
    if (!initDone || !socket)
        return;
    socket->write(toorxlines::poll());
    emit debug(QStringLiteral("write poll"));
}

void toorxtreadmill::readSocket()
{
    if (!socket)
        return;
    while (socket->canReadLine()) {
        const QByteArray line = socket->readLine();
        // Every byte of the line: the fields are binary and hold zeros, where Qt would stop.
        emit debug(socket->peerName() + QString::fromUtf8(line.constData(), line.size()));
        toorxlines::status s;
        if (!toorxlines::decodeStatus(line, s))
            continue;
        elapsedSeconds = s.elapsedSeconds;
        distanceKm = s.distance;
        caloriesKcal = s.energy;
        speedKmh = s.speedKmh;
        inclinationPercent = s.inclinationPercent;
        if (s.hasHeart)
            heartBpm = s.heartBpm;
    }
}

void toorxtreadmill::onSocketErrorOccurred(QBluetoothSocket::SocketError error)
{
    emit debug(QStringLiteral("onSocketErrorOccurred ") + QString::number(int(error)));
    // A connection that fails reports this error and never a disconnection. Once connected, a
    // lost link brings disconnected() itself.
    if (!initDone)
        giveUpAttempt(QStringLiteral("RFCOMM connection to ") + deviceInfo.name() + QStringLiteral(" failed"));
}
