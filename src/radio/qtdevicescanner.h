#pragma once

#include "devicescanner.h"

class qtdevicescanner : public devicescanner
{
    Q_OBJECT
public:
    explicit qtdevicescanner(QObject *parent = nullptr);

    void start() override;
    void stop() override;
    bool isActive() const override;
    QString errorString() const override;

private:
    QBluetoothDeviceDiscoveryAgent *agent;
};
