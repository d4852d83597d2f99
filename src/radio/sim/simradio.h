#pragma once

#include "radio.h"
#include "stackwatch.h"

#include <QBluetoothServiceInfo>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <functional>

class simcentral;
class simperipheral;
class simscanner;
class simsdpsearch;
class simrfcommserver;
class simrfcommsocket;

// An in-process simulated air. Every object it makes answers asynchronously through the event
// loop after a settable latency, as a real stack does, so nested waits and links dropping in the
// middle of a write happen here as they do on a real link. Peripherals advertise and accept
// centrals; a central's writes reach the peripheral's local services; values the peripheral
// writes reach the centrals that subscribed; RFCOMM servers publish records the SDP search finds.
class simradio : public QObject, public radio
{
    Q_OBJECT
public:
    explicit simradio(QObject *parent = nullptr);
    ~simradio() override;

    QString name() const override { return QStringLiteral("simulated"); }
    QList<QBluetoothHostInfo> localAdapters() const override;

    devicescanner *createScanner(QObject *parent) override;
    lecentral *createCentral(const QBluetoothDeviceInfo &remote, QObject *parent,
                             const QBluetoothAddress &local = QBluetoothAddress()) override;
    leperipheral *createPeripheral(QObject *parent, const QBluetoothAddress &local = QBluetoothAddress()) override;
    sdpsearch *createSdpSearch(QObject *parent, const QBluetoothAddress &local = QBluetoothAddress()) override;
    rfcommsocket *createRfcommSocket(QObject *parent) override;
    rfcommserver *createRfcommServer(QObject *parent, const QBluetoothAddress &local = QBluetoothAddress()) override;
    // Follows the faults below at once.
    stackwatch *createStackWatch(QObject *parent) override;

    // Settings.
    void setLatency(int ms) { m_latency = ms; }
    int latency() const { return m_latency; }
    void setScanDuration(int ms) { m_scanDuration = ms; }
    int scanDuration() const { return m_scanDuration; }
    void setConnectTimeout(int ms) { m_connectTimeout = ms; }
    int connectTimeout() const { return m_connectTimeout; }
    // An empty list makes the host look as if it had no adapter.
    void setAdapters(const QList<QBluetoothHostInfo> &adapters);
    void setRssi(const QBluetoothAddress &device, qint16 rssi) { m_rssi[device.toUInt64()] = rssi; }
    qint16 rssi(const QBluetoothAddress &device) const { return m_rssi.value(device.toUInt64(), -50); }
    // The name a classic (RFCOMM) device answers to in a scan.
    void setDeviceName(const QBluetoothAddress &device, const QString &name) { m_names[device.toUInt64()] = name; }
    QString deviceName(const QBluetoothAddress &device) const;

    // Faults.
    // Ends every link of this device now (LE and RFCOMM), as a machine switched off would.
    void dropLink(const QBluetoothAddress &device);
    // The next write a central makes to this peripheral is delivered, then the link drops before
    // the write is confirmed.
    void dropLinkOnNextWrite(const QBluetoothAddress &peripheral) { m_dropOnWrite.insert(peripheral.toUInt64()); }
    // Writes to this peripheral are delivered but never confirmed.
    void setConfirmWrites(const QBluetoothAddress &peripheral, bool confirm);
    bool confirmsWrites(const QBluetoothAddress &peripheral) const { return !m_noConfirm.contains(peripheral.toUInt64()); }
    // Each notification this peripheral sends arrives 1 + extra times.
    void setRepeatNotifications(const QBluetoothAddress &peripheral, int extra) { m_repeat[peripheral.toUInt64()] = extra; }
    int repeatNotifications(const QBluetoothAddress &peripheral) const { return m_repeat.value(peripheral.toUInt64(), 0); }
    // Advertising fails as it does on an adapter that cannot advertise: the peripheral stays
    // unconnected and reports AdvertisingError twice per attempt, as Qt 5 does.
    void setAdvertisingFails(bool fails) { m_advertisingFails = fails; }
    bool advertisingFails() const { return m_advertisingFails; }
    // Scans fail at once, as on an adapter that is switched off.
    void setScanFails(bool fails) { m_scanFails = fails; }
    bool scanFails() const { return m_scanFails; }
    // The stack under the whole air leaves, as the host's adapter unplugged, switched off or
    // rfkill-blocked, or bluetoothd ended: every link drops, scans fail, nobody is seen
    // advertising and no connection succeeds. Peripherals keep their databases and advertise
    // again when it is back, as the BlueZ peripheral registers everything again.
    void setAdapterPresent(bool present);
    void setAdapterPowered(bool powered);
    // bluetoothd ends and a new one takes its place after gapMs.
    void restartStack(int gapMs);
    stackwatch::state stackState() const;
    bool stackAway() const { return stackState() != stackwatch::Ready; }

    // The next count RFCOMM connections to this device are refused. As with Qt on BlueZ, the
    // socket then reports an error and nothing else: it neither connects nor disconnects.
    void refuseConnections(const QBluetoothAddress &device, int count) { m_refusals[device.toUInt64()] = count; }

    // Counters for tests.
    int linkCount() const;
    QList<simperipheral *> advertisers() const;

    // Runs fn after the latency unless context is gone by then.
    void deliver(QObject *context, std::function<void()> fn, int extraDelay = 0);
    QBluetoothAddress allocateAddress();

    // Backend internals used by the simulated objects.
    simperipheral *findAdvertiser(const QBluetoothAddress &address) const;
    simrfcommserver *findServer(const QBluetoothAddress &address) const;
    QList<simrfcommserver *> servers() const;
    void addPeripheral(simperipheral *p);
    void addScanner(simscanner *s);
    void addServer(simrfcommserver *s);
    void addCentral(simcentral *c);
    void addSocket(simrfcommsocket *s);
    void advertisingStarted(simperipheral *p);
    // A classic device that starts listening is found by scans already running, as an advertiser is.
    void listeningStarted(simrfcommserver *s);
    bool takeDropOnWrite(const QBluetoothAddress &peripheral) { return m_dropOnWrite.remove(peripheral.toUInt64()); }
    bool takeRefusal(const QBluetoothAddress &device);

signals:
    void stackChanged();

private:
    void stackMoved(bool wasAway);

    bool m_adapterPresent = true;
    bool m_adapterPowered = true;
    bool m_restarting = false;
    int m_latency = 2;
    int m_scanDuration = 30000;
    int m_connectTimeout = 2000;
    quint64 m_nextAddress = 0x020000000010ULL;
    QList<QBluetoothHostInfo> m_adapters;
    QHash<quint64, qint16> m_rssi;
    QHash<quint64, QString> m_names;
    QSet<quint64> m_dropOnWrite;
    QSet<quint64> m_noConfirm;
    QHash<quint64, int> m_repeat;
    QHash<quint64, int> m_refusals;
    bool m_advertisingFails = false;
    bool m_scanFails = false;
    QList<QPointer<simperipheral>> m_peripherals;
    QList<QPointer<simscanner>> m_scanners;
    QList<QPointer<simrfcommserver>> m_servers;
    QList<QPointer<simcentral>> m_centrals;
    QList<QPointer<simrfcommsocket>> m_sockets;
};
