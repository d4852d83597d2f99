#include "simcentral.h"
#include "simrfcommserver.h"

#include "simperipheral.h"
#include "simradio.h"
#include "simrfcommserver.h"
#include "simrfcommsocket.h"
#include "simscanner.h"
#include "simrfcommsocket.h"

simrfcommserver::simrfcommserver(simradio *a, const QBluetoothAddress &address, QObject *parent)
    : rfcommserver(parent), air(a), m_address(address)
{
    air->addServer(this);
}

bool simrfcommserver::listen(const QBluetoothUuid &cls, const QString &name)
{
    serviceClass = cls;
    serviceName = name;
    const bool wasListening = listening;
    listening = true;
    if (!wasListening)
        air->listeningStarted(this);
    return true;
}

void simrfcommserver::close()
{
    listening = false;
}

QBluetoothDeviceInfo simrfcommserver::deviceInfo() const
{
    QBluetoothDeviceInfo info(m_address, air->deviceName(m_address), 0);
    info.setCoreConfigurations(QBluetoothDeviceInfo::BaseRateCoreConfiguration);
    info.setRssi(air->rssi(m_address));
    return info;
}

QBluetoothServiceInfo simrfcommserver::record() const
{
    QBluetoothServiceInfo info;
    info.setDevice(deviceInfo());
    info.setServiceName(serviceName);
    info.setServiceUuid(serviceClass);
    info.setAttribute(QBluetoothServiceInfo::ServiceId, serviceClass);
    QBluetoothServiceInfo::Sequence classes;
    classes << QVariant::fromValue(serviceClass)
            << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::SerialPort));
    info.setAttribute(QBluetoothServiceInfo::ServiceClassIds, classes);
    QBluetoothServiceInfo::Sequence protocols;
    QBluetoothServiceInfo::Sequence l2cap;
    l2cap << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::L2cap));
    protocols.append(QVariant::fromValue(l2cap));
    QBluetoothServiceInfo::Sequence rfcomm;
    rfcomm << QVariant::fromValue(QBluetoothUuid(QBluetoothUuid::Rfcomm)) << QVariant::fromValue(quint8(1));
    protocols.append(QVariant::fromValue(rfcomm));
    info.setAttribute(QBluetoothServiceInfo::ProtocolDescriptorList, protocols);
    return info;
}

simrfcommsocket *simrfcommserver::accept(simrfcommsocket *client)
{
    auto *s = new simrfcommsocket(air, this);
    s->setLocalAddress(m_address);
    pending.removeAll(QPointer<simrfcommsocket>());
    pending << s;
    Q_UNUSED(client)
    return s;
}

bool simrfcommserver::hasPendingConnections() const
{
    for (const QPointer<simrfcommsocket> &s : pending)
        if (s)
            return true;
    return false;
}

rfcommsocket *simrfcommserver::nextPendingConnection()
{
    while (!pending.isEmpty()) {
        QPointer<simrfcommsocket> s = pending.takeFirst();
        if (s)
            return s.data();
    }
    return nullptr;
}
