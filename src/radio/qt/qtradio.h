#pragma once

#include "radio.h"

#include <QList>

#include <memory>

// The real radio: thin adapters over Qt Bluetooth.
class qtradio : public radio
{
public:
    QString name() const override { return QStringLiteral("qt"); }
    QList<QBluetoothHostInfo> localAdapters() const override;

    devicescanner *createScanner(QObject *parent) override;
    lecentral *createCentral(const QBluetoothDeviceInfo &remote, QObject *parent,
                             const QBluetoothAddress &local) override;
    leperipheral *createPeripheral(QObject *parent, const QBluetoothAddress &local) override;
    sdpsearch *createSdpSearch(QObject *parent, const QBluetoothAddress &local) override;
    rfcommsocket *createRfcommSocket(QObject *parent) override;
    rfcommserver *createRfcommServer(QObject *parent, const QBluetoothAddress &local) override;
    // Qt announces neither adapters coming and going nor their power: looked at every 3 s.
    stackwatch *createStackWatch(QObject *parent) override;
    void endingNow() override;

    // The adapter that scans and connects to machines when a caller names none; null is Qt's default.
    void setMachineAdapter(const QBluetoothAddress &address) { m_machineAdapter = address; }
    QBluetoothAddress machineAdapter() const { return m_machineAdapter; }

protected:
    QBluetoothAddress orMachineAdapter(const QBluetoothAddress &local) const
    {
        return local.isNull() ? m_machineAdapter : local;
    }

private:
    QBluetoothAddress m_machineAdapter;
    // The adapters its peripherals advertised on, which the end of the process switches off;
    // shared with them, as either may go first.
    std::shared_ptr<QList<QBluetoothAddress>> advertisedOn = std::make_shared<QList<QBluetoothAddress>>();
};
