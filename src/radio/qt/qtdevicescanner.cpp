#include "qtdevicescanner.h"

qtdevicescanner::qtdevicescanner(const QBluetoothAddress &local, QObject *parent)
    : devicescanner(parent),
      agent(local.isNull() ? new QBluetoothDeviceDiscoveryAgent(this) : new QBluetoothDeviceDiscoveryAgent(local, this))
{
    connect(agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, this, &devicescanner::deviceDiscovered);
    connect(agent, &QBluetoothDeviceDiscoveryAgent::canceled, this, &devicescanner::canceled);
    connect(agent, &QBluetoothDeviceDiscoveryAgent::finished, this, &devicescanner::finished);
    connect(agent, QOverload<QBluetoothDeviceDiscoveryAgent::Error>::of(&QBluetoothDeviceDiscoveryAgent::error),
            this, &devicescanner::error);
}

void qtdevicescanner::start()
{
    agent->start();
}

void qtdevicescanner::stop()
{
    agent->stop();
}

bool qtdevicescanner::isActive() const
{
    return agent->isActive();
}

QString qtdevicescanner::errorString() const
{
    return agent->errorString();
}
