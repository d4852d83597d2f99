#pragma once

#include "capturefile.h"
#include "leremoteservice.h"

#include <QPointer>

class capturewriter;

// A remote service whose table, writes, reads and notifications go into the capture.
class captureremoteservice : public leremoteservice
{
    Q_OBJECT
public:
    // Takes inner over.
    captureremoteservice(leremoteservice *inner, capturewriter *writer, int link, QObject *parent);

    QLowEnergyService::ServiceState state() const override { return m_inner->state(); }
    QLowEnergyService::ServiceError error() const override { return m_inner->error(); }
    QBluetoothUuid serviceUuid() const override { return m_inner->serviceUuid(); }
    QString serviceName() const override { return m_inner->serviceName(); }
    void discoverDetails() override { m_inner->discoverDetails(); }
    QList<gattcharacteristic> characteristics() const override { return m_inner->characteristics(); }
    gattcharacteristic characteristic(const QBluetoothUuid &uuid) const override
    {
        return m_inner->characteristic(uuid);
    }
    void readCharacteristic(const QBluetoothUuid &characteristic) override;
    void writeCharacteristic(const QBluetoothUuid &characteristic, const QByteArray &value,
                             QLowEnergyService::WriteMode mode = QLowEnergyService::WriteWithResponse) override;
    void writeDescriptor(const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor,
                         const QByteArray &value) override;

private:
    capturerecord exchange(capturerecord::kind what, bool out, const QBluetoothUuid &characteristic,
                           const QByteArray &bytes) const;
    void record(const capturerecord &r);

    leremoteservice *m_inner;
    QPointer<capturewriter> m_writer;
    int m_link;
};
