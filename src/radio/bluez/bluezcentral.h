#pragma once

#include "lecentral.h"
#include "leremoteservice.h"

#include <QDBusConnection>
#include <QHash>
#include <QPointer>

class QSocketNotifier;
class bluezbus;

// Qt's central, with the machine's notifications taken from bluetoothd's socket (AcquireNotify)
// instead of a D-Bus signal per value: the link's subscription asks bluetoothd for the socket
// and falls back to Qt's own subscription when it is refused. Writes with response are one
// WriteValue call each, where Qt's add a read of the cached value, sent on the program's own
// connection to the same bus when it is given and open (else on `bus`). Everything else is Qt's.
class bluezcentral : public lecentral
{
    Q_OBJECT
public:
    bluezcentral(lecentral *qt, const QDBusConnection &bus, bluezbus *writes, QObject *parent);

    QLowEnergyController::ControllerState state() const override { return m_qt->state(); }
    QLowEnergyController::Error error() const override { return m_qt->error(); }
    QString errorString() const override { return m_qt->errorString(); }
    QBluetoothAddress remoteAddress() const override { return m_qt->remoteAddress(); }
    QString remoteName() const override { return m_qt->remoteName(); }
    void connectToDevice() override { m_qt->connectToDevice(); }
    void disconnectFromDevice() override { m_qt->disconnectFromDevice(); }
    void discoverServices() override { m_qt->discoverServices(); }
    QList<QBluetoothUuid> services() const override { return m_qt->services(); }
    leremoteservice *createServiceObject(const QBluetoothUuid &service, QObject *parent = nullptr) override;

private:
    lecentral *m_qt;
    QDBusConnection m_bus;
    QPointer<bluezbus> m_writes;
};

class bluezremoteservice : public leremoteservice
{
    Q_OBJECT
public:
    bluezremoteservice(leremoteservice *qt, const QBluetoothAddress &remote, const QDBusConnection &bus,
                       bluezbus *writes, QObject *parent);
    ~bluezremoteservice() override;

    QLowEnergyService::ServiceState state() const override { return m_state; }
    QLowEnergyService::ServiceError error() const override { return m_error; }
    QBluetoothUuid serviceUuid() const override { return m_qt->serviceUuid(); }
    QString serviceName() const override { return m_qt->serviceName(); }
    void discoverDetails() override { m_qt->discoverDetails(); }
    QList<gattcharacteristic> characteristics() const override { return m_qt->characteristics(); }
    gattcharacteristic characteristic(const QBluetoothUuid &uuid) const override { return m_qt->characteristic(uuid); }
    void readCharacteristic(const QBluetoothUuid &characteristic) override { m_qt->readCharacteristic(characteristic); }
    void writeCharacteristic(const QBluetoothUuid &characteristic, const QByteArray &value,
                             QLowEnergyService::WriteMode mode = QLowEnergyService::WriteWithResponse) override;
    void writeDescriptor(const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor,
                         const QByteArray &value) override;

    // The program is about to leave the bus: every socket still held is given back, and
    // bluetoothd's answers awaited, a few seconds at most.
    static void giveBackAllNow();

private:
    void findPaths();
    void acquire(const QBluetoothUuid &characteristic, const QByteArray &value);
    void acquired(const QBluetoothUuid &characteristic, const QString &path, int fd, const QByteArray &value);
    void refused(const QBluetoothUuid &characteristic, const QByteArray &value, const QString &why);
    void readSocket(const QBluetoothUuid &characteristic);
    void release(const QBluetoothUuid &characteristic);
    void sendNextWrite();
    void writeAnswered(const QBluetoothUuid &characteristic, const QByteArray &value, int generation,
                       const QString &error);

    leremoteservice *m_qt;
    QBluetoothAddress m_remote;
    QDBusConnection m_bus;
    QPointer<bluezbus> m_writes;
    struct notifysocket
    {
        QString path;
        int fd = -1;
        QSocketNotifier *readable = nullptr;
    };
    QHash<QBluetoothUuid, notifysocket> m_sockets;
    // bluetoothd's object paths of the service's writable characteristics, once it is discovered.
    QHash<QBluetoothUuid, QString> m_writePaths;
    // Writes with response not yet answered; the first of them is with bluetoothd.
    struct queuedwrite
    {
        QBluetoothUuid characteristic;
        QByteArray value;
    };
    QList<queuedwrite> m_queued;
    bool m_writingOnOwn = false;
    QLowEnergyService::ServiceState m_state;
    QLowEnergyService::ServiceError m_error;
    // Counts the service's discoveries and losses: a late answer about an earlier one is dropped.
    int m_generation = 0;
};
