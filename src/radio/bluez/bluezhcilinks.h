#pragma once

#include <QBluetoothAddress>
#include <QString>

// The kernel's list of links of one controller, read the way hcitool does: it needs no
// privilege, and it tells who opened each link, which D-Bus does not.
class bluezhcilinks
{
public:
    enum class direction {
        incoming,
        outgoing,
        // The kernel did not say: no such link, or no such controller.
        unknown,
    };
    // Who opened the link to `address` on the adapter at `adapterPath` (".../hci0").
    static direction of(const QString &adapterPath, const QBluetoothAddress &address);
};
