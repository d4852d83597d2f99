#include "qtleperipheral.h"

#include "qtlelocalservice.h"

#include <cstdint>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The kernel's raw HCI interface, as hciconfig uses it.
namespace hci {
constexpr int afBluetooth = 31;
constexpr int protoHci = 1;
constexpr uint16_t channelRaw = 0;
struct sockaddrHci
{
    sa_family_t family;
    uint16_t dev;
    uint16_t channel;
};
struct devInfo
{
    uint16_t devId;
    char name[8];
    uint8_t bdaddr[6];
    uint32_t flags;
    uint8_t type;
    uint8_t features[8];
    uint32_t pktType;
    uint32_t linkPolicy;
    uint32_t linkMode;
    uint16_t aclMtu;
    uint16_t aclPkts;
    uint16_t scoMtu;
    uint16_t scoPkts;
    uint32_t stat[10];
};
const unsigned long getDevInfo = _IOR('H', 211, int);
} // namespace hci

// LE Set Advertising Enable (OGF 0x08, OCF 0x000a), off, on the adapter with this address.
void advertisingOff(int fd, const QBluetoothAddress &address)
{
    for (uint16_t dev = 0; dev < 64; ++dev) {
        hci::devInfo info;
        memset(&info, 0, sizeof info);
        info.devId = dev;
        if (::ioctl(fd, hci::getDevInfo, &info) != 0)
            continue;
        quint64 a = 0;
        for (int b = 5; b >= 0; --b)
            a = (a << 8) | info.bdaddr[b];
        if (a != address.toUInt64())
            continue;
        const int out = ::socket(hci::afBluetooth, SOCK_RAW | SOCK_CLOEXEC, hci::protoHci);
        if (out < 0)
            return;
        hci::sockaddrHci to{hci::afBluetooth, dev, hci::channelRaw};
        if (::bind(out, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
            const uint8_t command[] = {0x01, 0x0a, 0x20, 0x01, 0x00};
            (void)!::write(out, command, sizeof command);
        }
        ::close(out);
        return;
    }
}
} // namespace

qtleperipheral::qtleperipheral(const QBluetoothAddress &, adapterlist advertisedOn, QObject *parent)
    : leperipheral(parent), advertisedOn(std::move(advertisedOn)),
      controller(QLowEnergyController::createPeripheral(nullptr))
{
    // Qt 5's peripheral serves one central: its ATT server has one connection, and advertising
    // ends when it is made.
    connect(controller, &QLowEnergyController::connected, this, [this] {
        central = controller->remoteAddress();
        emit centralConnected(central);
        emit connected();
    });
    connect(controller, &QLowEnergyController::disconnected, this, [this] {
        const QBluetoothAddress gone = central;
        central = QBluetoothAddress();
        emit centralDisconnected(gone);
        emit disconnected();
    });
    connect(controller, &QLowEnergyController::stateChanged, this, &leperipheral::stateChanged);
    connect(controller, QOverload<QLowEnergyController::Error>::of(&QLowEnergyController::error), this,
            QOverload<QLowEnergyController::Error>::of(&leperipheral::error));
}

qtleperipheral::~qtleperipheral()
{
    controller->disconnect(this);
}

QLowEnergyController::ControllerState qtleperipheral::state() const
{
    return controller->state();
}

QLowEnergyController::Error qtleperipheral::error() const
{
    return controller->error();
}

QString qtleperipheral::errorString() const
{
    return controller->errorString();
}

QBluetoothAddress qtleperipheral::localAddress() const
{
    return controller->localAddress();
}

QBluetoothAddress qtleperipheral::remoteAddress() const
{
    return controller->remoteAddress();
}

lelocalservice *qtleperipheral::addService(const QLowEnergyServiceData &service, QObject *parent)
{
    QLowEnergyService *s = controller->addService(service);
    if (!s)
        return nullptr;
    return new qtlelocalservice(s, parent);
}

void qtleperipheral::startAdvertising(const QLowEnergyAdvertisingParameters &parameters,
                                      const QLowEnergyAdvertisingData &advertisingData,
                                      const QLowEnergyAdvertisingData &scanResponseData)
{
    const QBluetoothAddress local = controller->localAddress();
    if (!local.isNull() && !advertisedOn->contains(local))
        *advertisedOn << local;
    controller->startAdvertising(parameters, advertisingData, scanResponseData);
}

void qtleperipheral::stopAdvertisingInControllers(const QList<QBluetoothAddress> &adapters)
{
    if (adapters.isEmpty())
        return;
    const int fd = ::socket(hci::afBluetooth, SOCK_RAW | SOCK_CLOEXEC, hci::protoHci);
    if (fd < 0)
        return;
    for (const QBluetoothAddress &a : adapters)
        advertisingOff(fd, a);
    ::close(fd);
}

void qtleperipheral::stopAdvertising()
{
    controller->stopAdvertising();
}

void qtleperipheral::disconnectFromDevice()
{
    controller->disconnectFromDevice();
}
