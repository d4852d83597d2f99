#include "qtlecentral.h"

#include "qtleremoteservice.h"

qtlecentral::qtlecentral(const QBluetoothDeviceInfo &remote, const QBluetoothAddress &local, QObject *parent)
    : lecentral(parent),
      controller(local.isNull() ? QLowEnergyController::createCentral(remote, this)
                                : QLowEnergyController::createCentral(remote.address(), local, this))
{
    connect(controller, &QLowEnergyController::connected, this, &lecentral::connected);
    connect(controller, &QLowEnergyController::disconnected, this, &lecentral::disconnected);
    connect(controller, &QLowEnergyController::stateChanged, this, &lecentral::stateChanged);
    connect(controller, QOverload<QLowEnergyController::Error>::of(&QLowEnergyController::error), this,
            QOverload<QLowEnergyController::Error>::of(&lecentral::error));
    connect(controller, &QLowEnergyController::serviceDiscovered, this, &lecentral::serviceDiscovered);
    connect(controller, &QLowEnergyController::discoveryFinished, this, &lecentral::discoveryFinished);
}

QLowEnergyController::ControllerState qtlecentral::state() const
{
    return controller->state();
}

QLowEnergyController::Error qtlecentral::error() const
{
    return controller->error();
}

QString qtlecentral::errorString() const
{
    return controller->errorString();
}

QBluetoothAddress qtlecentral::remoteAddress() const
{
    return controller->remoteAddress();
}

QString qtlecentral::remoteName() const
{
    return controller->remoteName();
}

void qtlecentral::connectToDevice()
{
    controller->connectToDevice();
}

void qtlecentral::disconnectFromDevice()
{
    controller->disconnectFromDevice();
}

void qtlecentral::discoverServices()
{
    controller->discoverServices();
}

QList<QBluetoothUuid> qtlecentral::services() const
{
    return controller->services();
}

leremoteservice *qtlecentral::createServiceObject(const QBluetoothUuid &service, QObject *parent)
{
    QLowEnergyService *s = controller->createServiceObject(service);
    if (!s)
        return nullptr;
    return new qtleremoteservice(s, parent);
}
