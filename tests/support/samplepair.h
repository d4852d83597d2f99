#pragma once

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>

class leperipheral;
class lelocalservice;
class lecentral;
class leremoteservice;
class QBluetoothDeviceInfo;

// A small peripheral for the air's own tests: one service with a write characteristic and a
// notify characteristic; every write is answered with the same bytes as a notification.
class sampleperipheral : public QObject
{
    Q_OBJECT
public:
    static QBluetoothUuid serviceUuid();
    static QBluetoothUuid writeUuid();
    static QBluetoothUuid notifyUuid();

    explicit sampleperipheral(const QString &name, QObject *parent = nullptr);
    void advertise();

    leperipheral *controller;
    QPointer<lelocalservice> service;
    QList<QByteArray> received;
    bool echo = true;
};

// The central side: connects, discovers the sample service and subscribes.
class samplecentral : public QObject
{
    Q_OBJECT
public:
    explicit samplecentral(const QBluetoothDeviceInfo &remote, QObject *parent = nullptr);
    // Runs the event loop until the service is discovered and subscribed; false on time-out.
    bool connectAndSubscribe(int timeoutMs = 5000);

    lecentral *link;
    leremoteservice *service = nullptr;
    QList<QByteArray> notifications;
};
