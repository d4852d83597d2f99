#include "radio.h"

#include "adapterpoll.h"
#include "gattcharacteristic.h"
#include "gattdescriptor.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothServiceInfo>
#include <QBluetoothSocket>
#include <QBluetoothUuid>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QMetaType>

namespace {
radio *installedRadio = nullptr;
}

radio::~radio() = default;

radio *radio::current()
{
    return installedRadio ? installedRadio : fallback();
}

void radio::install(radio *r)
{
    registerRadioMetaTypes();
    installedRadio = r;
}

stackwatch *radio::createStackWatch(QObject *parent)
{
    return new adapterpoll(
        [this] { return localAdapters().isEmpty() ? stackwatch::AdapterMissing : stackwatch::Ready; }, 2000, parent);
}

// Registering again is harmless: Qt keeps one entry for each type.
void registerRadioMetaTypes()
{
    qRegisterMetaType<QBluetoothDeviceInfo>();
    qRegisterMetaType<QBluetoothServiceInfo>();
    qRegisterMetaType<QBluetoothUuid>();
    qRegisterMetaType<QLowEnergyController::Error>();
    qRegisterMetaType<QLowEnergyController::ControllerState>();
    qRegisterMetaType<QLowEnergyService::ServiceState>();
    qRegisterMetaType<QLowEnergyService::ServiceError>();
    qRegisterMetaType<QBluetoothSocket::SocketError>();
    qRegisterMetaType<QBluetoothDeviceDiscoveryAgent::Error>();
    qRegisterMetaType<gattcharacteristic>();
    qRegisterMetaType<gattdescriptor>();
}
