#pragma once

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
// bounded waits. The driver sees only send(), the notifications, ready() and lost(); the lines of
// the link go out through the driver's debug().
class blelink : public QObject
{
    Q_OBJECT
public:
    // What differs from family to family on the way to a usable link, the lines logged included.
    struct description
    {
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
    };

    // A machine without the service is let go after this pause, so a rescan is spaced out.
    static constexpr int missingServiceDropMs = 1000;

    blelink(bluetoothdevice *owner, const description &d);
    ~blelink() override;

    // Connects to the machine; a link opened once stays with its machine.
    void open(const QBluetoothDeviceInfo &device);
    bool opened() const { return central != nullptr; }
    // Opened, and the connection is gone (or never came).
    bool down() const;
    // Connected and its services discovered.
    bool connected() const;
    // Connected, with the service, its write and every notify characteristic.
    bool usable() const;
    // The controller reports an error.
    bool failed() const;
    QString errorString() const;

    // Logs the bytes (unless quiet) and writes them, waiting for what is asked. linkLost: the link
    // went away, the caller stops at once; a time-out has been logged.
    gattwrite::outcome send(const QByteArray &bytes, gattwrite::await what, const QString &info, bool quiet);

signals:
    // The service and its characteristics are there; the subscriptions go out next.
    void discovered();
    // A notification was subscribed.
    void ready();
    void notified(const QByteArray &value);
    // The controller lost the machine.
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
};
