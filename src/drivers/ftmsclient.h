#pragma once

#include "ftmsfeature.h"
#include "gattwrite.h"

#include <QBluetoothUuid>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class blelink;
class bluetoothdevice;

// The client side of a machine's Fitness Machine control point, for the FTMS drivers: it reads
// the machine's Feature and supported ranges, asks for control before the first request that
// needs it (and again after the machine took it back, or answered Control Not Permitted), sends
// the requests from the driver's tick, and logs every answer by its result code and every
// Fitness Machine Status the machine notifies.
class ftmsclient : public QObject
{
    Q_OBJECT
public:
    enum : quint16 {
        Service = 0x1826,
        Feature = 0x2ACC,
        TrainingStatus = 0x2AD3,
        SpeedRange = 0x2AD4,
        InclinationRange = 0x2AD5,
        ResistanceRange = 0x2AD6,
        PowerRange = 0x2AD8,
        ControlPoint = 0x2AD9,
        MachineStatus = 0x2ADA,
    };

    ftmsclient(bluetoothdevice *owner, blelink *link);

    // The service is there: its Feature and ranges are read (and logged).
    void discovered();
    ftmsfeature::features features() const { return feature; }
    ftmsfeature::range speedRange, inclinationRange, resistanceRange, powerRange;

    // Queues a request, sent from the next tick once the machine has given control.
    void request(const QByteArray &write, const QString &what);
    // From the driver's tick: asks for control or sends what is queued. linkLost: stop at once.
    gattwrite::outcome tick();
    // A notification or indication of the service; true when it was the control point's or the
    // status's.
    bool take(const QBluetoothUuid &characteristic, const QByteArray &value);
    bool inControl() const { return controlled; }
    // Whether the Feature offers the target this request sets; requests without a target, and
    // every request before the Feature is read, are taken.
    bool takes(quint8 op) const;
    // Answers in the order they came: "op result", for tests and the log.
    int answers() const { return answerCount; }

signals:
    // The machine notified this Fitness Machine Status (op code and parameters).
    void status(quint8 op, const QByteArray &parameters);
    // The machine answered a request.
    void answered(quint8 op, quint8 result);

private:
    void log(const QString &line);

    bluetoothdevice *owner;
    blelink *link;
    ftmsfeature::features feature;
    bool controlled = false;
    bool asking = false;
    QList<QPair<QByteArray, QString>> queue;
    // A request refused for want of control is sent once more after control is granted again.
    QPair<QByteArray, QString> lastSent;
    int answerCount = 0;
};
