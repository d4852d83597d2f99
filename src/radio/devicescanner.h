/*
 * Declares the abstract interface for device discovery: callers start and stop a scan and listen
 * to the signals, while a derived class supplies the pure virtual methods and emits those signals.
 */
#pragma once

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QObject>

// Finds nearby devices, as QBluetoothDeviceDiscoveryAgent does.
class devicescanner : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~devicescanner() override;

    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual QString errorString() const = 0;

signals:
    void deviceDiscovered(const QBluetoothDeviceInfo &info);
    void canceled();
    void finished();
    void error(QBluetoothDeviceDiscoveryAgent::Error error);
};
