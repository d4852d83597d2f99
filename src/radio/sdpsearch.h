#pragma once

#include <QBluetoothServiceDiscoveryAgent>
#include <QBluetoothServiceInfo>
#include <QObject>

// Service discovery over SDP, as QBluetoothServiceDiscoveryAgent.
class sdpsearch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~sdpsearch() override;

    virtual void start(QBluetoothServiceDiscoveryAgent::DiscoveryMode mode =
                           QBluetoothServiceDiscoveryAgent::MinimalDiscovery) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

signals:
    void serviceDiscovered(const QBluetoothServiceInfo &info);
    void finished();
    void canceled();
};
