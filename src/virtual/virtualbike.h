#pragma once

#include "bike.h"
#include "gattcharacteristic.h"
#include "retryspacing.h"

#include <QLowEnergyAdvertisingData>
#include <QLowEnergyController>
#include <QLowEnergyServiceData>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

class leperipheral;
class lelocalservice;

// PaceRelay as a fitness-machine indoor bike, or, with the setting "bike_cadence_sensor", as a
// plain cycling cadence sensor. Once a second it notifies the attached bike's values; in the
// fitness-machine mode it turns the application's resistance and simulation requests into
// resistance requests and answers every request with an indication. It lives for the whole
// process (its peripheral must never be deleted); the next driver of the family attaches itself
// with setBike(), and while none is attached nothing is published and requests are dropped.
class virtualbike : public QObject
{
    Q_OBJECT
public:
    virtualbike(bike *b, bool noWriteResistance, bool noHeartService, unsigned char bikeResistanceOffset,
                unsigned char bikeResistanceGain);

    // A training application is connected.
    bool connected();
    // Attaches the bike to re-publish; null detaches.
    void setBike(bike *b);
    bike *attachedBike() const { return Bike; }
    bool cadenceSensor() const { return cadenceSensorMode; }
    leperipheral *peripheral() const { return leController; }
    // The wait before the next re-advertising after a controller error.
    int nextRetryDelay() const { return spacing.peek(); }
    bool retryPending() const { return retryTimer.isActive(); }

    void writeCharacteristic(lelocalservice *service, const gattcharacteristic &characteristic,
                             const QByteArray &value);

signals:
    void debug(QString string);

public slots:
    void characteristicChanged(const gattcharacteristic &characteristic, const QByteArray &newValue);
    void bikeProvider();
    void reconnect();
    void error(QLowEnergyController::Error newError);

private slots:
    void retryAdvertising();

private:
    void startAdvertising();
    void addMainService();
    void addHeartService();
    lelocalservice *mainService() const;
    void send(lelocalservice *service, quint16 characteristic, const QByteArray &value);

    leperipheral *leController = nullptr;
    QPointer<lelocalservice> serviceHR;
    QPointer<lelocalservice> serviceFIT;
    QPointer<lelocalservice> serviceCSC;
    QLowEnergyAdvertisingData advertisingData;
    QLowEnergyServiceData serviceDataHR;
    QLowEnergyServiceData serviceDataFIT;
    QLowEnergyServiceData serviceDataCSC;
    QTimer bikeTimer;
    QPointer<bike> Bike;
    bool noHeartService;
    unsigned char bikeResistanceOffset;
    unsigned char bikeResistanceGain;
    bool cadenceSensorMode = false;
    QTimer retryTimer;
    retryspacing spacing;
    // Lines of failures the stack reports inside the constructor, before the creator could connect
    // to debug(); they are emitted from the event loop instead.
    bool constructed = false;
    QStringList earlyLines;
    void log(const QString &line);
};
