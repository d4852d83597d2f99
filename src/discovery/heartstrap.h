#pragma once

#include "retryspacing.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>

class devicescanner;
class heartsource;
class straplink;

// Finds the heart-rate strap the user named and keeps a link to it, beside the machine's: a
// scanner, pauses and a link of its own, so a strap that is missing, lost or refusing never
// holds up the machine, its scanning or PaceRelay. Like the manager, it never stops looking: a
// scan without the strap is followed by another after a pause that grows from 5 s to 60 s; a
// strap that was reached and lost is looked for again at once.
class heartstrap : public QObject
{
    Q_OBJECT
public:
    // The machine's address, never taken for the strap.
    using machineaddress = std::function<QBluetoothAddress()>;

    // wanted: the start of the strap's advertised name (ignoring case), its address, or "any".
    heartstrap(const QString &wanted, heartsource *source, machineaddress machine, QObject *parent = nullptr);
    ~heartstrap() override;

    // Whether the advertised device is the strap asked for. Never PaceRelay (ours or another
    // bridge's, which also advertises 0x180D), the machine, nor anything named like a machine of
    // ours; "any" takes the first other device that advertises the Heart Rate service.
    static bool matches(const QString &wanted, const QBluetoothDeviceInfo &info, const QBluetoothAddress &machine);

    void setScanSpacing(int firstMs, int maxMs);
    bool linked() const;
    bool subscribed() const;
    // The advertised name of the strap it is linked to; empty while there is none.
    QString name() const;

signals:
    void debug(QString string);

private:
    void startScan();
    void scanLater(int pauseMs);
    void scanEnded();
    void discovered(const QBluetoothDeviceInfo &info);
    void linkLost(bool reached);

    QString wanted;
    heartsource *source;
    machineaddress machine;
    devicescanner *scanner = nullptr;
    QPointer<straplink> link;
    retryspacing scanSpacing{5000, 60000};
    retryspacing connectSpacing{5000, 60000};
    QTimer rescan;
    int scanAttempt = 0;
    int pauseBeforeScan = 0;
};
