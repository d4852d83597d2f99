#include "ftmsprobe.h"

#include "ftmsclient.h"
#include "lecentral.h"
#include "leremoteservice.h"
#include "radio.h"

ftmsprobe::ftmsprobe(const QBluetoothDeviceInfo &device, const QList<quint16> &wanted, QObject *parent)
    : QObject(parent), info(device), wanted(wanted)
{
    bound.setSingleShot(true);
    connect(&bound, &QTimer::timeout, this, [this] {
        emit debug(QStringLiteral("ftms probe: no answer from ") + info.name());
        finish(0);
    });
    bound.start(timeoutMs);
    central = radio::current()->createCentral(device, this);
    connect(central, &lecentral::connected, this, [this] { central->discoverServices(); });
    connect(central, &lecentral::disconnected, this, [this] { finish(0); });
    connect(central, QOverload<QLowEnergyController::Error>::of(&lecentral::error), this,
            [this](QLowEnergyController::Error) { finish(0); });
    connect(central, &lecentral::discoveryFinished, this, [this] {
        service = central->createServiceObject(QBluetoothUuid(quint16(ftmsclient::Service)), this);
        if (!service) {
            finish(0);
            return;
        }
        connect(service, &leremoteservice::stateChanged, this, [this](QLowEnergyService::ServiceState state) {
            if (state != QLowEnergyService::ServiceDiscovered)
                return;
            for (quint16 id : qAsConst(this->wanted))
                if (service->characteristic(QBluetoothUuid(id)).isValid()) {
                    finish(id);
                    return;
                }
            finish(0);
        });
        service->discoverDetails();
    });
    central->connectToDevice();
}

ftmsprobe::~ftmsprobe() = default;

void ftmsprobe::finish(quint16 characteristic)
{
    if (done)
        return;
    done = true;
    bound.stop();
    // Let go before the driver connects anew; the answer comes once the link is down.
    if (central->state() != QLowEnergyController::UnconnectedState) {
        disconnect(central, nullptr, this, nullptr);
        connect(central, &lecentral::disconnected, this, [this, characteristic] { answer(characteristic); });
        central->disconnectFromDevice();
        // bluetoothd takes seconds to drop the link, and a driver that connects before that
        // shares it until it drops under it: the answer waits for the end, within a bound.
        QTimer::singleShot(releaseMs, this, [this, characteristic] { answer(characteristic); });
        return;
    }
    QTimer::singleShot(0, this, [this, characteristic] { answer(characteristic); });
}

void ftmsprobe::answer(quint16 characteristic)
{
    if (answered)
        return;
    answered = true;
    emit found(characteristic);
}
