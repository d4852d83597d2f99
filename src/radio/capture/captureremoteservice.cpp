#include "captureremoteservice.h"

#include "capturewriter.h"

captureremoteservice::captureremoteservice(leremoteservice *inner, capturewriter *writer, int link, QObject *parent)
    : leremoteservice(parent), m_inner(inner), m_writer(writer), m_link(link)
{
    m_inner->setParent(this);
    connect(m_inner, &leremoteservice::stateChanged, this, [this](QLowEnergyService::ServiceState s) {
        if (s == QLowEnergyService::ServiceDiscovered) {
            capturerecord table;
            table.what = capturerecord::Service;
            table.link = m_link;
            table.service = m_inner->serviceUuid();
            for (const gattcharacteristic &c : m_inner->characteristics())
                table.characteristics << capturerecord::characteristic{c.uuid(), int(c.properties()), c.descriptors(),
                                                                       c.value()};
            record(table);
        }
        emit stateChanged(s);
    });
    connect(m_inner, &leremoteservice::characteristicChanged, this,
            [this](const gattcharacteristic &c, const QByteArray &value) {
                record(exchange(capturerecord::Notify, false, c.uuid(), value));
                emit characteristicChanged(c, value);
                if (m_writer)
                    m_writer->delivered();
            });
    connect(m_inner, &leremoteservice::characteristicRead, this,
            [this](const gattcharacteristic &c, const QByteArray &value) {
                record(exchange(capturerecord::Read, false, c.uuid(), value));
                emit characteristicRead(c, value);
                if (m_writer)
                    m_writer->delivered();
            });
    connect(m_inner, &leremoteservice::characteristicWritten, this, &leremoteservice::characteristicWritten);
    connect(m_inner, &leremoteservice::descriptorWritten, this, &leremoteservice::descriptorWritten);
    connect(m_inner, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error), this,
            [this](QLowEnergyService::ServiceError e) { emit leremoteservice::error(e); });
}

capturerecord captureremoteservice::exchange(capturerecord::kind what, bool out, const QBluetoothUuid &characteristic,
                                             const QByteArray &bytes) const
{
    capturerecord r;
    r.what = what;
    r.link = m_link;
    r.out = out;
    r.service = m_inner->serviceUuid();
    r.characteristicUuid = characteristic;
    r.bytes = bytes;
    return r;
}

void captureremoteservice::record(const capturerecord &r)
{
    if (m_writer)
        m_writer->record(r);
}

void captureremoteservice::readCharacteristic(const QBluetoothUuid &characteristic)
{
    record(exchange(capturerecord::Read, true, characteristic, QByteArray()));
    m_inner->readCharacteristic(characteristic);
}

void captureremoteservice::writeCharacteristic(const QBluetoothUuid &characteristic, const QByteArray &value,
                                               QLowEnergyService::WriteMode mode)
{
    capturerecord r = exchange(capturerecord::Write, true, characteristic, value);
    r.withoutResponse = mode == QLowEnergyService::WriteWithoutResponse;
    record(r);
    m_inner->writeCharacteristic(characteristic, value, mode);
}

void captureremoteservice::writeDescriptor(const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor,
                                           const QByteArray &value)
{
    capturerecord r = exchange(capturerecord::Descriptor, true, characteristic, value);
    r.descriptor = descriptor;
    record(r);
    m_inner->writeDescriptor(characteristic, descriptor, value);
}
