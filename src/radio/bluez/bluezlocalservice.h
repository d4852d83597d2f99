#pragma once

#include "bluezacquiredsockets.h"
#include "lelocalservice.h"

#include <QDBusMessage>
#include <QHash>
#include <QLowEnergyServiceData>
#include <QPointer>
#include <QSet>

#include <functional>

class bluezgattapplications;

// One local service, published as a GATT application of its own: an object manager at
// applicationPath() with the service, its characteristics and descriptors below it. bluetoothd
// makes the Client Characteristic Configuration descriptors itself, so the CCCDs of the service
// data are not published; a central's subscription arrives as StartNotify and is reported as a
// write of that descriptor. A characteristic that only notifies offers bluetoothd a socket
// (AcquireNotify): a value written into it goes out as a notification without a D-Bus message.
// A characteristic that may be written without response takes its writes from a socket too
// (AcquireWrite): bluetoothd answers such a write at once whatever the program says, so nothing
// is lost but the writer's address, which a write from the socket reports as unknown.
class bluezlocalservice : public lelocalservice
{
    Q_OBJECT
public:
    bluezlocalservice(bluezgattapplications *owner, const QLowEnergyServiceData &data, const QString &applicationPath,
                      QObject *parent);
    ~bluezlocalservice() override;

    QLowEnergyService::ServiceState state() const override { return m_state; }
    QBluetoothUuid serviceUuid() const override { return m_data.uuid(); }
    QString serviceName() const override;
    QList<gattcharacteristic> characteristics() const override;
    gattcharacteristic characteristic(const QBluetoothUuid &uuid) const override;
    void writeCharacteristic(const QBluetoothUuid &characteristic, const QByteArray &value) override;

    // Backend internals.
    QString applicationPath() const { return m_path; }
    QLowEnergyServiceData data() const { return m_data; }
    bool isSubscribed(const QBluetoothUuid &characteristic) const { return m_notifying.contains(characteristic); }
    // bluetoothd is taking the application, and took it; a failure leaves the service invalid.
    void registrationStarted();
    void registrationFinished(bool ok);
    bool isRegistered() const { return m_registered; }
    void invalidate();
    // bluetoothd ended: it holds the application and its subscriptions no more.
    void registrationLost();
    bool handleMessage(const QDBusMessage &message);
    QString introspect(const QString &path) const;

private:
    QString servicePath() const;
    QString characteristicPath(int index) const;
    QString descriptorPath(int characteristic, int index) const;
    QVariantMap serviceProperties() const;
    QVariantMap characteristicProperties(int index) const;
    QVariantMap descriptorProperties(int characteristic, int index) const;
    QList<int> publishedDescriptors(int characteristic) const;
    bool handleCharacteristic(const QDBusMessage &message, int index);
    bool handleDescriptor(const QDBusMessage &message, int characteristic, int index);
    bool replyProperties(const QDBusMessage &message, const QString &interface, const QVariantMap &properties);
    void reply(const QDBusMessage &message, const QVariant &value = QVariant());
    void replyError(const QDBusMessage &message, const QString &name, const QString &text);
    void noteDevice(const QVariantMap &options);
    static QBluetoothAddress centralOf(const QVariantMap &options);
    void setNotifying(int index, bool on);
    bool offersSocket(int index) const;
    void acquireNotify(const QDBusMessage &message, int index);
    bool takesWriteSocket(int index) const;
    void acquireWrite(const QDBusMessage &message, int index);
    void readWrites(const QBluetoothUuid &characteristic);
    // A socket pair for an acquiring call, kept in `sockets` and watched by `readable`;
    // bluetoothd's end and the MTU in the answer. False with the error answered.
    bool acquire(const QDBusMessage &message, bluezacquiredsockets &sockets, const QBluetoothUuid &uuid,
                 const std::function<void()> &readable);

    QPointer<bluezgattapplications> m_owner;
    QLowEnergyServiceData m_data;
    QString m_path;
    QLowEnergyService::ServiceState m_state = QLowEnergyService::LocalService;
    bool m_registered = false;
    bool m_pending = false;
    QHash<QBluetoothUuid, QByteArray> m_values;
    QHash<QString, QByteArray> m_descriptorValues;
    QSet<QBluetoothUuid> m_notifying;
    // Acquired notifications: bluetoothd never writes into them, and closes its end when the last
    // central unsubscribes.
    bluezacquiredsockets m_sockets{this};
    // Acquired writes: a datagram per write, from every central; bluetoothd closes its end when a
    // link ends.
    bluezacquiredsockets m_writeSockets{this};
    // The service's handle in bluetoothd's database, once it told it; 0 before.
    quint16 m_handle = 0;
};
