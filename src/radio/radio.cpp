#include "radio.h"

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
