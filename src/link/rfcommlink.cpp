#include "rfcommlink.h"

#include "bluetoothdevice.h"
#include "radio.h"
#include "rfcommsocket.h"
#include "sdpsearch.h"

rfcommlink::rfcommlink(bluetoothdevice *owner, const namerule &machines)
    : QObject(owner), owner(owner), machines(machines)
{
    connect(this, &rfcommlink::lost, owner, [owner] { owner->machineGone(); });
    connect(this, &rfcommlink::gaveUp, owner, [owner] { owner->giveUp(); });
}

rfcommlink::~rfcommlink() = default;

void rfcommlink::log(const QString &line) const
{
    emit owner->debug(line);
}

bool rfcommlink::wants(const QBluetoothDeviceInfo &info)
{
    owner->announce(info);
    return machines.accepts(info.name());
}

void rfcommlink::offer(const QBluetoothDeviceInfo &info)
{
    if (wants(info))
        open(info);
}

void rfcommlink::open(const QBluetoothDeviceInfo &info)
{
    device = info;
    owner->deviceInfo = info;
    if (search)
        return;
    search = radio::current()->createSdpSearch(this);
    connect(search, &sdpsearch::serviceDiscovered, this, &rfcommlink::serviceDiscovered);
    connect(search, &sdpsearch::finished, this, &rfcommlink::searchFinished);
    // The search is not limited to the machine: every nearby device's services come in, and only
    // the machine's are looked at.
    search->start(QBluetoothServiceDiscoveryAgent::FullDiscovery);
}

QString rfcommlink::peerName() const
{
    return socket ? socket->peerName() : QString();
}

bool rfcommlink::send(const QByteArray &bytes)
{
    if (!socket)
        return false;
    socket->write(bytes);
    return true;
}

void rfcommlink::serviceDiscovered(const QBluetoothServiceInfo &service)
{
    if (service.device().address() != device.address())
        return;
    log(QStringLiteral("Found new service: ") + service.serviceName() + QStringLiteral("(") +
        service.attribute(QBluetoothServiceInfo::ServiceId).value<QBluetoothUuid>().toString() + QStringLiteral(")"));
    if (!service.serviceName().contains(QStringLiteral("SerialPort")) || socket)
        return;
    log(QStringLiteral("Serial port service found"));
    search->stop();

    socket = radio::current()->createRfcommSocket(this);
    connect(socket, &rfcommsocket::readyRead, this, [this] {
        while (socket->canReadLine())
            emit received(socket->readLine());
    });
    connect(socket, &rfcommsocket::connected, this, [this] {
        log(QStringLiteral("connected ") + socket->peerName());
        isUp = true;
        emit connected();
    });
    connect(socket, &rfcommsocket::disconnected, this, &rfcommlink::lost);
    connect(socket, &rfcommsocket::error, this, [this](QBluetoothSocket::SocketError error) {
        log(QStringLiteral("onSocketErrorOccurred ") + QString::number(int(error)));
        // A connection that fails reports this error and never a disconnection. Once connected, a
        // lost link brings disconnected() itself.
        if (!isUp)
            giveUpAttempt(QStringLiteral("RFCOMM connection to ") + device.name() + QStringLiteral(" failed"));
    });
    log(QStringLiteral("Create socket"));
    socket->connectToService(service, QIODevice::ReadWrite);
    log(QStringLiteral("ConnectToService done"));
}

void rfcommlink::searchFinished()
{
    if (socket)
        return;
    giveUpAttempt(QStringLiteral("Serial port service not found on ") + device.name());
}

void rfcommlink::giveUpAttempt(const QString &why)
{
    // Nothing else would ever move the driver on: the manager takes it back and looks again.
    if (owner->failedToConnect())
        return;
    log(why + QStringLiteral(", trying again later"));
    emit gaveUp();
}
