#pragma once

#include "devicefamily.h"
#include "gattcharacteristic.h"
#include "gattwrite.h"

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class bluetoothdevice;
class lecentral;
class leremoteservice;

// A machine's LE link as its driver needs it: connects, discovers the machine's service and its
// characteristics, subscribes to the notifications and carries the driver's writes with their
// bounded waits. The driver sees only send(), the notifications, the subscription and lost(); the lines of
// the link go out through the driver's debug().
class blelink : public QObject
{
    Q_OBJECT
public:
    // What differs from family to family on the way to a usable link, the lines logged included.
    struct description
    {
        description(const QBluetoothUuid &service, const QBluetoothUuid &write, const QList<QBluetoothUuid> &notify,
                    const QString &errorLine, const QString &serviceErrorLine);

        // The advertised names of the family's machines, from its row of the table of families.
        namerule machines;
        QBluetoothUuid service;
        QBluetoothUuid write;
        QList<QBluetoothUuid> notify;
        // The beginnings of the lines of a failing controller and of a failing service.
        QString errorLine;
        QString serviceErrorLine;
        // Set: the line is this text and the machine's name; empty: the service's UUID is named.
        QString serviceMissing;
        // Set: a machine without the write or a notify characteristic is let go with this text and
        // its name; empty: what is there is used.
        QString characteristicsMissing;
        // Every characteristic of the service is logged once it is discovered.
        bool listCharacteristics = false;
        // A missing notify characteristic is logged, and nothing is subscribed.
        bool reportMissingNotify = false;
        // Logged when a write waiting for its confirmation runs out of time.
        QString unconfirmedTimeout = QStringLiteral(" exit for timeout");
        // A write on a link that can no longer carry it is not logged.
        bool quietWhenDown = false;
        // Each notification is logged as it comes (" << " and its bytes).
        bool logNotifications = false;
        // Subscribed to when the machine has them, not needed for a usable link.
        QList<QBluetoothUuid> optionalNotify;
    };

    // A machine without the service is let go after this pause, so a rescan is spaced out.
    static constexpr int missingServiceDropMs = 1000;

    blelink(bluetoothdevice *owner, const description &d);
    ~blelink() override;

    // Logs the advertisement; true when it is a machine of the family and the link is not open yet.
    bool wants(const QBluetoothDeviceInfo &device);
    // Opens the link to the advertised machine if it wants it.
    void offer(const QBluetoothDeviceInfo &device);
    // Connects to the machine, which becomes the driver's; a link opened once stays with its
    // machine.
    void open(const QBluetoothDeviceInfo &device);
    bool opened() const { return central != nullptr; }
    // Opened, and the connection is gone (or never came).
    bool down() const;
    // For the driver's tick: a link found down reports lost() (again), and true.
    bool dropped();
    // Connected and its services discovered.
    bool connected() const;
    // Connected, with the service, its write and every notify characteristic.
    bool usable() const;
    // Whether a notification was subscribed since the last call: the machine is ready for its
    // start-up.
    bool takeSubscription();
    // The controller reports an error.
    bool failed() const;
    // A characteristic of the service, as read when its details were discovered; invalid when
    // there is none.
    gattcharacteristic characteristic(const QBluetoothUuid &uuid) const;
    QString errorString() const;

    // Whether value repeats the last one taken in exactly; otherwise it becomes the last one.
    static bool repeats(QByteArray &last, const QByteArray &value);

    // Logs the bytes (unless quiet) and writes them, waiting for what is asked. linkLost: the link
    // went away, the caller stops at once; a time-out has been logged.
    gattwrite::outcome send(const QByteArray &bytes, gattwrite::await what, const QString &info, bool quiet);
    // Each frame in turn, logged with info, as send(); false when the link went away on the way,
    // else done is set.
    bool sendAll(const QList<QByteArray> &frames, gattwrite::await what, const QString &info, bool *done = nullptr);

signals:
    // The service and its characteristics are there; the subscriptions go out next.
    void discovered();
    void notified(const QByteArray &value);
    // The same, with the characteristic it came from.
    void notifiedBy(const QBluetoothUuid &characteristic, const QByteArray &value);
    // The machine is lost (the driver's tick found it down, or the controller reported it); the
    // driver goes back to the manager.
    void lost();

private:
    void serviceScanDone();
    void subscribe();
    // The service with its write and every notify characteristic.
    bool complete() const;
    void letGo(const QString &why);
    void log(const QString &line) const;

    bluetoothdevice *owner;
    description d;
    QBluetoothDeviceInfo device;
    lecentral *central = nullptr;
    leremoteservice *service = nullptr;
    // Taken once the service's details are in, as the drivers always have.
    bool characteristicsFound = false;
    bool subscribed = false;
};
