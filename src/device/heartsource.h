#pragma once

#include "heartmeasurement.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>

// The one place that decides whose heart rate the device model shows: the strap's while it
// reports a value with contact, the machine's before, after 5 s without such a value, and at once
// when the strap says it has lost contact. Every change of source is logged. Without a strap the
// machine's value passes unchanged.
class heartsource : public QObject
{
    Q_OBJECT
public:
    static constexpr int silenceMs = 5000;

    explicit heartsource(QObject *parent = nullptr);

    // A measurement from the strap, as it arrived.
    void strapMeasured(const QByteArray &value);
    // The heart rate to show, given the machine's own.
    uint8_t value(uint8_t machineBpm) const { return fromStrap ? strapBpm : machineBpm; }
    bool strapInUse() const { return fromStrap; }

signals:
    void debug(QString string);

private:
    void useMachine(const QString &why);

    bool fromStrap = false;
    uint8_t strapBpm = 0;
    // Restarted by every value used: a monotonic clock, so a change of the wall clock is no silence.
    QTimer silence;
};
