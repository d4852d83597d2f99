#include "session.h"

session::session() = default;

session::~session() = default;

void session::setRelays(std::unique_ptr<relayshare> s)
{
    sharing = std::move(s);
}

void session::release(bluetoothdevice *driver)
{
    if (sharing)
        sharing->release(driver);
}
