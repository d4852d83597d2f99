#include "qtleperipheral.h"

#include "qtlelocalservice.h"

qtleperipheral::qtleperipheral(const QBluetoothAddress &, QObject *parent)
    : leperipheral(parent), controller(QLowEnergyController::createPeripheral(nullptr))
{
    connect(controller, &QLowEnergyController::connected, this, &leperipheral::connected);
    connect(controller, &QLowEnergyController::disconnected, this, &leperipheral::disconnected);
    connect(controller, &QLowEnergyController::stateChanged, this, &leperipheral::stateChanged);
    connect(controller, QOverload<QLowEnergyController::Error>::of(&QLowEnergyController::error), this,
            QOverload<QLowEnergyController::Error>::of(&leperipheral::error));
}

qtleperipheral::~qtleperipheral()
{
    controller->disconnect(this);
}

QLowEnergyController::ControllerState qtleperipheral::state() const
{
    return controller->state();
}

QLowEnergyController::Error qtleperipheral::error() const
{
    return controller->error();
}

QString qtleperipheral::errorString() const
{
    return controller->errorString();
}

QBluetoothAddress qtleperipheral::localAddress() const
{
    return controller->localAddress();
}

QBluetoothAddress qtleperipheral::remoteAddress() const
{
    return controller->remoteAddress();
}

lelocalservice *qtleperipheral::addService(const QLowEnergyServiceData &service, QObject *parent)
{
    QLowEnergyService *s = controller->addService(service);
    if (!s)
        return nullptr;
    return new qtlelocalservice(s, parent);
}

void qtleperipheral::startAdvertising(const QLowEnergyAdvertisingParameters &parameters,
                                      const QLowEnergyAdvertisingData &advertisingData,
                                      const QLowEnergyAdvertisingData &scanResponseData)
{
    controller->startAdvertising(parameters, advertisingData, scanResponseData);
}

void qtleperipheral::stopAdvertising()
{
    controller->stopAdvertising();
}

void qtleperipheral::disconnectFromDevice()
{
    controller->disconnectFromDevice();
}
