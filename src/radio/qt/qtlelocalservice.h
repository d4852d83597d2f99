#pragma once

#include "lelocalservice.h"

#include <QPointer>

class qtlelocalservice : public lelocalservice
{
    Q_OBJECT
public:
    qtlelocalservice(QLowEnergyService *service, QObject *parent = nullptr);

    QLowEnergyService::ServiceState state() const override;
    QBluetoothUuid serviceUuid() const override;
    QString serviceName() const override;
    QList<gattcharacteristic> characteristics() const override;
    gattcharacteristic characteristic(const QBluetoothUuid &uuid) const override;
    void writeCharacteristic(const QBluetoothUuid &characteristic, const QByteArray &value) override;

private:
    // Owned by the controller, which may drop it when the central goes away.
    QPointer<QLowEnergyService> service;
};
