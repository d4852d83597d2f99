#pragma once

#include "leremoteservice.h"

#include <QHash>
#include <QPointer>

class simcentral;
class simlocalservice;

class simremoteservice : public leremoteservice
{
    Q_OBJECT
public:
    simremoteservice(simcentral *link, const QBluetoothUuid &uuid, QObject *parent = nullptr);

    QLowEnergyService::ServiceState state() const override { return m_state; }
    QLowEnergyService::ServiceError error() const override { return m_error; }
    QBluetoothUuid serviceUuid() const override { return m_uuid; }
    QString serviceName() const override;

    void discoverDetails() override;
    QList<gattcharacteristic> characteristics() const override { return m_characteristics; }
    gattcharacteristic characteristic(const QBluetoothUuid &uuid) const override;

    void readCharacteristic(const QBluetoothUuid &characteristic) override;
    void writeCharacteristic(const QBluetoothUuid &characteristic, const QByteArray &value,
                             QLowEnergyService::WriteMode mode) override;
    void writeDescriptor(const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor,
                         const QByteArray &value) override;

    // Backend internals.
    void invalidate();
    void deliverNotification(const QBluetoothUuid &characteristic, const QByteArray &value);

private:
    simlocalservice *remote() const;
    void setState(QLowEnergyService::ServiceState s);
    void fail(QLowEnergyService::ServiceError e);
    void remember(const QBluetoothUuid &characteristic, const QByteArray &value);

    QPointer<simcentral> m_link;
    QBluetoothUuid m_uuid;
    QLowEnergyService::ServiceState m_state = QLowEnergyService::DiscoveryRequired;
    QLowEnergyService::ServiceError m_error = QLowEnergyService::NoError;
    QList<gattcharacteristic> m_characteristics;
};
