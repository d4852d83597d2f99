#pragma once

#include "bluezadapter.h"

#include <QList>
#include <QString>
#include <QStringList>

// Which radio the program runs on, from the adapters the user named and the privilege the
// process has. Qt's peripheral needs raw HCI access and always takes the default adapter; the
// BlueZ one needs neither, so it is used whenever Qt's cannot serve.
class radiochoice
{
public:
    enum class peripheralkind { qt, bluez };

    bool ok = true;
    QString error;             // for the user, when !ok
    peripheralkind peripheral = peripheralkind::qt;
    bluezadapter machine;      // invalid: Qt's default adapter
    bluezadapter advertiser;   // the BlueZ peripheral's adapter
    QStringList logLines;

    static radiochoice decide(const QString &machineAdapter, const QString &peripheralAdapter,
                              const QList<bluezadapter> &adapters, bool rawHciPrivilege);
    // Decides on this host's adapters and privilege, installs the radio and logs the choice.
    // Returns false (with the text in error) when a named adapter does not exist. The BlueZ radio's
    // centrals take their notifications through bluetoothd's sockets when notifySockets.
    static bool install(const QString &machineAdapter, const QString &peripheralAdapter, bool notifySockets,
                        QString *error);
};
