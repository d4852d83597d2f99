#pragma once

#include "lelocalservice.h"

#include <QHash>
#include <QLowEnergyServiceData>

class simperipheral;

class simlocalservice : public lelocalservice
{
    Q_OBJECT
public:
    simlocalservice(simperipheral *owner, const QLowEnergyServiceData &data, QObject *parent);

    QLowEnergyService::ServiceState state() const override { return m_state; }
    QBluetoothUuid serviceUuid() const override { return m_data.uuid(); }
    QString serviceName() const override;
    QList<gattcharacteristic> characteristics() const override;
    gattcharacteristic characteristic(const QBluetoothUuid &uuid) const override;
    void writeCharacteristic(const QBluetoothUuid &characteristic, const QByteArray &value) override;
    bool reachesOneCentral() const override { return true; }
    void writeCharacteristicTo(const QBluetoothAddress &central, const QBluetoothUuid &characteristic,
                               const QByteArray &value) override;

    // Backend internals.
    QLowEnergyServiceData data() const { return m_data; }
    void invalidate();
    // The central left: its subscriptions go, the others' stay.
    void dropCentral(const QBluetoothAddress &central);
    // A central wrote; returns false when the characteristic cannot be written.
    bool centralWrite(const QBluetoothAddress &central, const QBluetoothUuid &characteristic, const QByteArray &value);
    bool centralWriteDescriptor(const QBluetoothAddress &central, const QBluetoothUuid &characteristic,
                                const QBluetoothUuid &descriptor, const QByteArray &value);
    QByteArray value(const QBluetoothUuid &characteristic) const { return m_values.value(characteristic); }

private:
    QLowEnergyCharacteristicData find(const QBluetoothUuid &uuid) const;
    void notify(const QBluetoothAddress &central, const QBluetoothUuid &uuid, const QByteArray &value);

    simperipheral *m_owner;
    QLowEnergyServiceData m_data;
    QLowEnergyService::ServiceState m_state = QLowEnergyService::LocalService;
    QHash<QBluetoothUuid, QByteArray> m_values;
    // Per central, as each connection has its own descriptors.
    QHash<quint64, QHash<QBluetoothUuid, QByteArray>> m_subscriptions;
};
