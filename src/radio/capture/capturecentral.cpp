#include "capturecentral.h"

#include "captureremoteservice.h"
#include "capturewriter.h"

capturecentral::capturecentral(lecentral *inner, const QBluetoothDeviceInfo &remote, capturewriter *writer,
                               QObject *parent)
    : lecentral(parent), m_inner(inner), m_writer(writer), m_link(writer->nextLink())
{
    m_inner->setParent(this);
    capturerecord ad;
    ad.what = capturerecord::Advertisement;
    ad.link = m_link;
    ad.name = remote.name();
    ad.address = remote.address().toString();
    ad.rssi = remote.rssi();
    ad.services = remote.serviceUuids();
    for (quint16 id : remote.manufacturerIds())
        ad.manufacturer.insert(id, remote.manufacturerData(id));
    m_writer->record(ad);

    auto mark = [this](capturerecord::kind what) {
        if (!m_writer)
            return;
        capturerecord r;
        r.what = what;
        r.link = m_link;
        if (what == capturerecord::Disconnected)
            r.endedBy = m_leaving ? capturerecord::Program : capturerecord::Machine;
        m_writer->record(r);
    };
    connect(m_inner, &lecentral::connected, this, [this, mark] {
        m_leaving = false;
        mark(capturerecord::Connected);
        emit connected();
    });
    connect(m_inner, &lecentral::disconnected, this, [this, mark] {
        mark(capturerecord::Disconnected);
        emit disconnected();
    });
    connect(m_inner, &lecentral::stateChanged, this, &lecentral::stateChanged);
    connect(m_inner, QOverload<QLowEnergyController::Error>::of(&lecentral::error), this,
            [this](QLowEnergyController::Error e) { emit lecentral::error(e); });
    connect(m_inner, &lecentral::serviceDiscovered, this, &lecentral::serviceDiscovered);
    connect(m_inner, &lecentral::discoveryFinished, this, &lecentral::discoveryFinished);
}

leremoteservice *capturecentral::createServiceObject(const QBluetoothUuid &service, QObject *parent)
{
    leremoteservice *inner = m_inner->createServiceObject(service, parent);
    return inner && m_writer ? new captureremoteservice(inner, m_writer, m_link, parent) : inner;
}
