#pragma once

#include "airscope.h"
#include "bike.h"
#include "leperipheral.h"
#include "simcentral.h"
#include "simperipheral.h"
#include "simtrainingapp.h"

#include <QByteArray>
#include <QLowEnergyAdvertisingData>
#include <QObject>
#include <QStringList>
#include <QTest>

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

// One virtual device on a fresh simulated air for each test function: the machine behind it, the
// device, the training application and the device's lines are made by the test and all go in
// cleanup(). A test class takes this as a second base, so that its functions use them as members
// of their own.
template <class machinetype, class devicetype> class relaybench
{
protected:
    // In init().
    void openBench()
    {
        air.renew();
        buffers = new exactrequests;
    }

    // In cleanup().
    void closeBench()
    {
        delete app;
        app = nullptr;
        // Only on the simulated air may a peripheral go; a real one is never deleted.
        if (device)
            delete device->peripheral();
        delete device;
        device = nullptr;
        delete log;
        log = nullptr;
        delete machine;
        machine = nullptr;
        air.reset();
        delete buffers;
        buffers = nullptr;
    }

    simperipheral *peripheral() const { return qobject_cast<simperipheral *>(device->peripheral()); }
    bool ready(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return app->isReady(); }, ms);
    }

    airscope air;
    machinetype *machine = nullptr;
    devicetype *device = nullptr;
    simtrainingapp *app = nullptr;
    debuglines *log = nullptr;
    exactrequests *buffers = nullptr;
};
