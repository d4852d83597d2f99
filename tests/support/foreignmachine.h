#pragma once

#include "simmachine.h"

// A machine with a name that picks a driver but one service of another kind, with a single
// readable characteristic: the driver finds nothing of its own on it.
class foreignmachine : public simmachine
{
public:
    foreignmachine(const QString &name, quint16 service, quint16 characteristic);

protected:
    QLowEnergyServiceData serviceData() const override;
    void received(const QBluetoothUuid &, const QByteArray &) override {}

private:
    quint16 serviceUuid;
    quint16 characteristicUuid;
};
