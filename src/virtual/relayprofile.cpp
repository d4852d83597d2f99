#include "relayprofile.h"

relayprofile::~relayprofile() = default;

QList<QBluetoothUuid> relayprofile::advertised() const
{
    return {service().uuid()};
}

void relayprofile::written(pacerelay &, const gattcharacteristic &, const QByteArray &)
{}
