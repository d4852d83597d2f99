#include "qtsdpsearch.h"

qtsdpsearch::qtsdpsearch(const QBluetoothAddress &local, QObject *parent)
    : sdpsearch(parent),
      agent(local.isNull() ? new QBluetoothServiceDiscoveryAgent(this) : new QBluetoothServiceDiscoveryAgent(local, this))
{
    connect(agent, &QBluetoothServiceDiscoveryAgent::serviceDiscovered, this, &sdpsearch::serviceDiscovered);
    connect(agent, &QBluetoothServiceDiscoveryAgent::finished, this, &sdpsearch::finished);
    connect(agent, &QBluetoothServiceDiscoveryAgent::canceled, this, &sdpsearch::canceled);
}

void qtsdpsearch::start(QBluetoothServiceDiscoveryAgent::DiscoveryMode mode)
{
    agent->start(mode);
}

void qtsdpsearch::stop()
{
    agent->stop();
}

bool qtsdpsearch::isActive() const
{
    return agent->isActive();
}
