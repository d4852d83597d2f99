#pragma once

#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QObject>
#include <QTimer>

class lecentral;
class leremoteservice;

// Tells which kind of fitness machine an FTMS device is before its driver is made, from the data
// characteristic its service has (Qt 5 hands a scanner no service data, where the standard
// names the type). It connects, looks, and lets go; the answer comes once, within a bound.
class ftmsprobe : public QObject
{
    Q_OBJECT
public:
    static constexpr int timeoutMs = 10000;
    // The longest wait for the link to end after the look.
    static constexpr int releaseMs = 8000;

    ftmsprobe(const QBluetoothDeviceInfo &device, const QList<quint16> &wanted, QObject *parent = nullptr);
    ~ftmsprobe() override;
    QBluetoothDeviceInfo device() const { return info; }

signals:
    // The first of the wanted characteristics the service has; 0 when none, or the machine was
    // not reached.
    void found(quint16 characteristic);
    void debug(const QString &line);

private:
    void finish(quint16 characteristic);
    void answer(quint16 characteristic);

    QBluetoothDeviceInfo info;
    QList<quint16> wanted;
    lecentral *central = nullptr;
    leremoteservice *service = nullptr;
    QTimer bound;
    bool done = false;
    bool answered = false;
};
