#pragma once

#include "qtrfcommserver.h"

#include <QDBusConnection>
#include <QString>

// An RFCOMM server whose service record bluetoothd publishes through ProfileManager1. Qt's own
// registration keys bluetoothd's profile by the record's service class, and bluetoothd holds one
// profile a UUID: a client on the same host (a bridge beside a simulated machine, each on its own
// adapter) could then not register the serial-port profile its socket needs. Here the profile
// has a key of its own and the record carries the class, so both fit in one bluetoothd.
class bluezrfcommserver : public qtrfcommserver
{
    Q_OBJECT
public:
    bluezrfcommserver(const QDBusConnection &bus, const QBluetoothAddress &local, QObject *parent = nullptr);
    ~bluezrfcommserver() override;

    // The record in bluetoothd's XML form: name, class, public browse group, serial-port profile
    // 1.0, and L2CAP then RFCOMM on the channel.
    static QString recordXml(const QBluetoothUuid &serviceClass, const QString &serviceName, quint8 channel);

protected:
    bool publish(const QBluetoothUuid &serviceClass, const QString &serviceName, quint8 channel) override;
    void unpublish() override;

private:
    QDBusConnection m_bus;
    QObject *m_profile = nullptr;
    QString m_profilePath;
};
