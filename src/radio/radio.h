#pragma once

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothHostInfo>
#include <QList>
#include <QString>

class QObject;
class devicescanner;
class lecentral;
class leperipheral;
class sdpsearch;
class stackwatch;
class rfcommsocket;
class rfcommserver;

// The factory of every Bluetooth object the program uses. Drivers and virtual devices ask the
// process's current radio for their objects, so the same code runs on a real adapter and on the
// simulated air of the tests.
class radio
{
public:
    virtual ~radio();

    // The installed radio, or the Qt Bluetooth one when none was installed.
    static radio *current();
    // Installs r as the current radio (not owned); null goes back to Qt Bluetooth.
    static void install(radio *r);

    virtual QString name() const = 0;
    virtual QList<QBluetoothHostInfo> localAdapters() const = 0;

    virtual devicescanner *createScanner(QObject *parent) = 0;
    virtual lecentral *createCentral(const QBluetoothDeviceInfo &remote, QObject *parent,
                                     const QBluetoothAddress &local = QBluetoothAddress()) = 0;
    virtual leperipheral *createPeripheral(QObject *parent, const QBluetoothAddress &local = QBluetoothAddress()) = 0;
    virtual sdpsearch *createSdpSearch(QObject *parent, const QBluetoothAddress &local = QBluetoothAddress()) = 0;
    virtual rfcommsocket *createRfcommSocket(QObject *parent) = 0;
    virtual rfcommserver *createRfcommServer(QObject *parent, const QBluetoothAddress &local = QBluetoothAddress()) = 0;

    // Follows the machine side's adapter and the stack under it. By default it looks at the list
    // of adapters every few seconds.
    virtual stackwatch *createStackWatch(QObject *parent);

    // The process ends at once (Ctrl-C), past every destructor: takes back what would outlive it
    // on the air. Quick and without the event loop.
    virtual void endingNow() {}

private:
    // What current() gives when nothing is installed. The chooser of backends defines it, so the
    // seam itself depends on no backend.
    static radio *fallback();
};

// Makes the seam's Qt types usable in queued connections and signal spies.
void registerRadioMetaTypes();
