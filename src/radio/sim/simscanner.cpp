#include "simscanner.h"

#include "simcentral.h"
#include "simperipheral.h"
#include "simradio.h"
#include "simrfcommserver.h"

simscanner::simscanner(simradio *a, QObject *parent) : devicescanner(parent), air(a)
{
    air->addScanner(this);
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, this, [this] {
        active = false;
        emit finished();
    });
}

void simscanner::start()
{
    if (air->scanFails() || air->stackAway()) {
        active = false;
        timeout.stop();
        lastError = QStringLiteral("The adapter is switched off");
        air->deliver(this, [this] { emit error(QBluetoothDeviceDiscoveryAgent::PoweredOffError); });
        return;
    }
    active = true;
    lastError.clear();
    seen.clear();
    timeout.start(air->scanDuration());
    for (simperipheral *p : air->advertisers())
        report(p->deviceInfo());
    for (simrfcommserver *s : air->servers())
        report(s->deviceInfo());
}

void simscanner::stop()
{
    if (!active)
        return;
    // As with Qt, the scanner is inactive at once and reports the cancel later.
    active = false;
    timeout.stop();
    air->deliver(this, [this] { emit canceled(); });
}

void simscanner::report(const QBluetoothDeviceInfo &info)
{
    const quint64 key = info.address().toUInt64();
    if (seen.contains(key))
        return;
    seen.insert(key);
    air->deliver(this, [this, info] {
        if (active)
            emit deviceDiscovered(info);
    });
}

void simscanner::adapterLost()
{
    active = false;
    timeout.stop();
    lastError = QStringLiteral("The adapter is switched off");
    air->deliver(this, [this] { emit error(QBluetoothDeviceDiscoveryAgent::PoweredOffError); });
}
