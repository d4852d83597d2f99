#pragma once

#include "sdpsearch.h"

class qtsdpsearch : public sdpsearch
{
    Q_OBJECT
public:
    explicit qtsdpsearch(const QBluetoothAddress &local, QObject *parent = nullptr);

    void start(QBluetoothServiceDiscoveryAgent::DiscoveryMode mode) override;
    void stop() override;
    bool isActive() const override;

private:
    QBluetoothServiceDiscoveryAgent *agent;
};
