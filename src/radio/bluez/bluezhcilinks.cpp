#include "bluezhcilinks.h"

#include <cstdint>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr int afBluetooth = 31;
constexpr int protoHci = 1;
struct connInfo
{
    uint16_t handle;
    uint8_t bdaddr[6];
    uint8_t type;
    uint8_t out;
    uint16_t state;
    uint32_t linkMode;
};
struct connListRequest
{
    uint16_t devId;
    uint16_t connNum;
    connInfo info[16];
};
const unsigned long getConnList = _IOR('H', 212, int);
} // namespace

bluezhcilinks::direction bluezhcilinks::of(const QString &adapterPath, const QBluetoothAddress &address)
{
    bool ok = false;
    const int index = adapterPath.section(QLatin1Char('/'), -1).mid(3).toInt(&ok);
    if (!ok)
        return direction::unknown;
    const int fd = ::socket(afBluetooth, SOCK_RAW | SOCK_CLOEXEC, protoHci);
    if (fd < 0)
        return direction::unknown;
    connListRequest request;
    memset(&request, 0, sizeof request);
    request.devId = static_cast<uint16_t>(index);
    request.connNum = 16;
    const int rc = ::ioctl(fd, getConnList, &request);
    ::close(fd);
    if (rc != 0)
        return direction::unknown;
    const quint64 wanted = address.toUInt64();
    for (int i = 0; i < request.connNum && i < 16; ++i) {
        quint64 a = 0;
        for (int b = 5; b >= 0; --b)
            a = (a << 8) | request.info[i].bdaddr[b];
        if (a == wanted)
            return request.info[i].out ? direction::outgoing : direction::incoming;
    }
    return direction::unknown;
}
