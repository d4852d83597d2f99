#pragma once

#include "sdpsearch.h"

class simradio;

class simsdpsearch : public sdpsearch
{
    Q_OBJECT
public:
    simsdpsearch(simradio *air, QObject *parent = nullptr);

    void start(QBluetoothServiceDiscoveryAgent::DiscoveryMode mode) override;
    void stop() override;
    bool isActive() const override { return active; }

private:
    simradio *air;
    bool active = false;
    int generation = 0;
};
