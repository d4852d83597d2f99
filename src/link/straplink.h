#pragma once

#include <QBluetoothDeviceInfo>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class lecentral;
class leremoteservice;

// The LE link to a heart-rate strap: connects, finds the Heart Rate service and subscribes to its
// measurement. Apart from the machine's: nothing here touches a driver or PaceRelay.
class straplink : public QObject
{
    Q_OBJECT
public:
    // A strap that is not subscribed within this time is let go, and looked for again.
    static constexpr int setupTimeoutMs = 15000;

    straplink(const QBluetoothDeviceInfo &strap, QObject *parent = nullptr);
    ~straplink() override;

    void open();
    QBluetoothDeviceInfo strap() const { return device; }
    bool subscribed() const { return isSubscribed; }

signals:
    void measured(const QByteArray &value);
    void debug(QString string);
    // Once, when the link is gone: reached says whether the strap was subscribed meanwhile.
    void lost(bool reached);

private:
    void serviceScanDone();
    void subscribe();
    void letGo(const QString &why);
    void end();

    QBluetoothDeviceInfo device;
    lecentral *central = nullptr;
    leremoteservice *service = nullptr;
    QTimer setup;
    bool isSubscribed = false;
    bool ended = false;
};
