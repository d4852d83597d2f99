#pragma once

#include "leremoteservice.h"

class qtleremoteservice : public leremoteservice
{
    Q_OBJECT
public:
    // Takes ownership of the Qt service object.
    qtleremoteservice(QLowEnergyService *service, QObject *parent = nullptr);

    QLowEnergyService::ServiceState state() const override;
    QLowEnergyService::ServiceError error() const override;
    QBluetoothUuid serviceUuid() const override;
    QString serviceName() const override;

    void discoverDetails() override;
    QList<gattcharacteristic> characteristics() const override;
    gattcharacteristic characteristic(const QBluetoothUuid &uuid) const override;

    void readCharacteristic(const QBluetoothUuid &characteristic) override;
    void writeCharacteristic(const QBluetoothUuid &characteristic, const QByteArray &value,
                             QLowEnergyService::WriteMode mode) override;
    void writeDescriptor(const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor,
                         const QByteArray &value) override;

    static gattcharacteristic convert(const QLowEnergyCharacteristic &c);

private:
    gattdescriptor convert(const QLowEnergyDescriptor &d) const;

    QLowEnergyService *service;
};
