#pragma once

#include "gattcharacteristic.h"
#include "retryspacing.h"
#include "treadmill.h"

#include <QLowEnergyAdvertisingData>
#include <QLowEnergyController>
#include <QLowEnergyServiceData>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class leperipheral;
class lelocalservice;

// PaceRelay as a fitness-machine treadmill. Once a second it notifies the attached treadmill's
// speed, inclination and heart rate to the connected training application, and hands the
// application's speed, inclination, start and stop requests to the treadmill's request fields.
// It lives for the whole process (its peripheral must never be deleted) and outlives drivers: the
// next driver of the family attaches itself with setTreadmill(); while none is attached nothing is
// published and requests are dropped.
class virtualtreadmill : public QObject
{
    Q_OBJECT
public:
    virtualtreadmill(treadmill *t, bool noHeartService);

    // A training application is connected.
    bool connected();
    // Attaches the treadmill to re-publish; null detaches.
    void setTreadmill(treadmill *t);
    treadmill *attachedTreadmill() const { return treadMill; }
    leperipheral *peripheral() const { return leController; }

signals:
    void debug(QString string);

public slots:
    void characteristicChanged(const gattcharacteristic &characteristic, const QByteArray &newValue);
    void treadmillProvider();
    void reconnect();

private slots:
    void controllerError(QLowEnergyController::Error newError);
    void retryAdvertising();

private:
    void startAdvertising();
    void addFitnessService();
    void addHeartService();
    void write(lelocalservice *service, quint16 characteristic, const QByteArray &value);
    void scheduleRetry();

    leperipheral *leController = nullptr;
    QPointer<lelocalservice> serviceFIT;
    QPointer<lelocalservice> serviceHR;
    QLowEnergyAdvertisingData advertisingData;
    QLowEnergyServiceData serviceDataFIT;
    QLowEnergyServiceData serviceDataHR;
    QTimer treadmillTimer;
    QPointer<treadmill> treadMill;
    bool noHeartService;
    QTimer retryTimer;
    retryspacing spacing;
    // Lines of failures the stack reports inside the constructor, before the creator could connect
    // to debug(); they are emitted from the event loop instead.
    bool constructed = false;
    QStringList earlyLines;
    void log(const QString &line);
};
