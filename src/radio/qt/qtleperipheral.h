#pragma once

#include "leperipheral.h"

#include <QList>

#include <memory>

class qtleperipheral : public leperipheral
{
    Q_OBJECT
public:
    // The adapters the peripherals of one radio advertised on, by address.
    using adapterlist = std::shared_ptr<QList<QBluetoothAddress>>;

    // Qt 5's peripheral always uses the default adapter; local is accepted for the interface.
    // The adapter it advertises on is added to advertisedOn.
    qtleperipheral(const QBluetoothAddress &local, adapterlist advertisedOn, QObject *parent = nullptr);
    ~qtleperipheral() override;

    QLowEnergyController::ControllerState state() const override;
    QLowEnergyController::Error error() const override;
    QString errorString() const override;
    QBluetoothAddress localAddress() const override;
    QBluetoothAddress remoteAddress() const override;

    lelocalservice *addService(const QLowEnergyServiceData &service, QObject *parent) override;
    void startAdvertising(const QLowEnergyAdvertisingParameters &parameters,
                          const QLowEnergyAdvertisingData &advertisingData,
                          const QLowEnergyAdvertisingData &scanResponseData) override;
    void stopAdvertising() override;
    void disconnectFromDevice() override;

    // Switches off the advertising of every adapter of the list. Qt's peripheral sets it in the
    // controller itself, where it stays after the process is gone: the adapter would go on
    // offering a PaceRelay that bluetoothd answers with its own, empty database.
    static void stopAdvertisingInControllers(const QList<QBluetoothAddress> &adapters);

private:
    adapterlist advertisedOn;
    // Never deleted: Qt 5 crashes in the destructor of a peripheral whose advertising failed.
    QLowEnergyController *controller;
    QBluetoothAddress central;
};
