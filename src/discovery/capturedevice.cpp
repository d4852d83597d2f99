#include "capturedevice.h"

#include "devicescanner.h"
#include "gattcharacteristic.h"
#include "lecentral.h"
#include "leremoteservice.h"
#include "radio.h"

namespace {
const QBluetoothUuid clientConfiguration(QBluetoothUuid::ClientCharacteristicConfiguration);
}

capturedevice::capturedevice(const QString &name, QObject *parent) : QObject(parent), m_name(name)
{
    m_again.setSingleShot(true);
    connect(&m_again, &QTimer::timeout, this, &capturedevice::start);
}

void capturedevice::start()
{
    if (!m_scanner) {
        m_scanner = radio::current()->createScanner(this);
        connect(m_scanner, &devicescanner::deviceDiscovered, this, &capturedevice::found);
        // A scan that ends without the device is started again a moment later.
        connect(m_scanner, &devicescanner::finished, this, [this] {
            if (!m_central)
                m_again.start(2000);
        });
        connect(m_scanner, &devicescanner::error, this, [this] {
            emit debug(QStringLiteral("capture-device: scan failed: ") + m_scanner->errorString());
            if (!m_central)
                m_again.start(5000);
        });
    }
    if (m_central || m_scanner->isActive())
        return;
    emit debug(QStringLiteral("capture-device: looking for ") + m_name);
    m_scanner->start();
}

void capturedevice::found(const QBluetoothDeviceInfo &info)
{
    if (m_central || !info.name().startsWith(m_name) ||
        !(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration))
        return;
    m_scanner->stop();
    emit debug(QStringLiteral("capture-device: found ") + info.name() + QStringLiteral(", connecting"));
    m_central = radio::current()->createCentral(info, this);
    connect(m_central, &lecentral::connected, this, [this] {
        m_connected = true;
        emit debug(QStringLiteral("capture-device: connected, discovering services"));
        m_central->discoverServices();
    });
    connect(m_central, &lecentral::discoveryFinished, this, &capturedevice::servicesFound);
    connect(m_central, &lecentral::disconnected, this, &capturedevice::linkLost);
    connect(m_central, QOverload<QLowEnergyController::Error>::of(&lecentral::error), this,
            [this](QLowEnergyController::Error) {
                emit debug(QStringLiteral("capture-device: link error: ") + m_central->errorString());
                if (!m_connected)
                    linkLost();
            });
    m_central->connectToDevice();
}

void capturedevice::servicesFound()
{
    for (const QBluetoothUuid &uuid : m_central->services()) {
        leremoteservice *s = m_central->createServiceObject(uuid, this);
        if (!s)
            continue;
        m_services << s;
        connect(s, &leremoteservice::stateChanged, this, [this, s](QLowEnergyService::ServiceState state) {
            if (state == QLowEnergyService::ServiceDiscovered)
                detailsFound(s);
        });
        s->discoverDetails();
    }
    emit debug(QStringLiteral("capture-device: ") + QString::number(m_services.size()) + QStringLiteral(" services"));
}

void capturedevice::detailsFound(leremoteservice *service)
{
    for (const gattcharacteristic &c : service->characteristics()) {
        const bool notifies = c.properties() & QLowEnergyCharacteristic::Notify;
        const bool indicates = c.properties() & QLowEnergyCharacteristic::Indicate;
        if ((!notifies && !indicates) || !c.descriptors().contains(clientConfiguration))
            continue;
        // The only writes made: the subscriptions, which are the device's own descriptors.
        service->writeDescriptor(c.uuid(), clientConfiguration,
                                 notifies ? QByteArray::fromHex("0100") : QByteArray::fromHex("0200"));
        ++m_subscriptions;
        emit debug(QStringLiteral("capture-device: subscribed to ") + c.uuid().toString() +
                   QStringLiteral(" of ") + service->serviceUuid().toString());
    }
}

void capturedevice::linkLost()
{
    emit debug(QStringLiteral("capture-device: link lost; looking again"));
    m_connected = false;
    for (const QPointer<leremoteservice> &s : m_services)
        if (s)
            s->deleteLater();
    m_services.clear();
    if (m_central)
        m_central->deleteLater();
    m_central = nullptr;
    m_again.start(1000);
}
