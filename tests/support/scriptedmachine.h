#pragma once

#include <QBluetoothAddress>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class leperipheral;
class lelocalservice;

// A bare GATT machine for driver tests: one service with one write characteristic and some
// notify characteristics. It records every write and hands it to a script that may answer; after
// a lost link it adds its service again and advertises, as a machine does.
class scriptedmachine : public QObject
{
    Q_OBJECT
public:
    scriptedmachine(const QString &name, const QBluetoothUuid &service, const QBluetoothUuid &write,
                    const QList<QBluetoothUuid> &notify, QObject *parent = nullptr);

    void notify(const QByteArray &value, int index = 0);
    QBluetoothAddress address() const;
    // Writes received since the last call.
    QList<QByteArray> takeReceived();

    leperipheral *controller;
    QPointer<lelocalservice> service;
    QList<QByteArray> received;
    int subscriptions = 0;
    int connections = 0;
    std::function<void(const QByteArray &)> onWrite;

private:
    void advertise();

    QString name;
    QBluetoothUuid serviceUuid;
    QBluetoothUuid writeUuid;
    QList<QBluetoothUuid> notifyUuids;
};
