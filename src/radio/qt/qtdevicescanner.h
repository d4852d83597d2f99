#pragma once

#include "devicescanner.h"

#include <QBluetoothAddress>

class qtdevicescanner : public devicescanner
{
    Q_OBJECT
public:
    // A null local address scans on Qt's default adapter.
    explicit qtdevicescanner(const QBluetoothAddress &local = QBluetoothAddress(), QObject *parent = nullptr);

    void start() override;
    void stop() override;
    bool isActive() const override;
    QString errorString() const override;

private:
    QBluetoothDeviceDiscoveryAgent *agent;
};
