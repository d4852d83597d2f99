#pragma once

#include "bike.h"

#include <QByteArray>
#include <QLowEnergyAdvertisingData>
#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

// The lines a virtual device (or anything with a debug(QString) signal) emitted.
class debuglines : public QObject
{
    Q_OBJECT
public:
    explicit debuglines(QObject *source = nullptr);
    void listen(QObject *source);

    int count(const QString &line) const;
    int countStartingWith(const QString &prefix) const;
    bool contains(const QString &line) const { return count(line) > 0; }

    QStringList lines;

public slots:
    void add(const QString &line) { lines << line; }
};

// PaceRelay's advertising record apart from its services: general discoverability, the TX power
// level, the name, and nothing else.
bool paceRelayRecord(const QLowEnergyAdvertisingData &a);

// A bike whose power can be set: the plain bike always reports 0 W.
class powerbike : public bike
{
    Q_OBJECT
public:
    uint16_t power = 0;
    uint16_t watts() override { return power; }
};

// Requests held in buffers of exactly their size, alive as long as this object, so a sanitizer
// build catches a read past the end of a write anywhere on its way through the air.
class exactrequests
{
public:
    // A request of this op code and length; the bytes after the op code follow a fixed pattern.
    QByteArray make(quint8 op, int length);

private:
    std::vector<std::unique_ptr<char[]>> storage;
};
