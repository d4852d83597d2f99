/*
 * Supplies defaults for a backend that serves one central at a time.
 */
#include "leperipheral.h"

leperipheral::~leperipheral() = default;

QList<QBluetoothAddress> leperipheral::centrals() const
{
    if (state() != QLowEnergyController::ConnectedState)
        return {};
    return {remoteAddress()};
}

// Ignores the count, in step with the default maxCentrals() of 1.
void leperipheral::setMaxCentrals(int)
{}
