// Control-point writes of a watch, end to end on the simulated air: a simulated watch writes the
// bytes into the SC Control Point of Running Speed and Cadence beside a virtual treadmill (-rsc)
// or into the Cycling Power Control Point beside a virtual bike (-cps), and decodes the
// indication that answers it. Each answer must be the standard's for the op code, and nothing may
// reach either machine: only FTMS drives them.
//
// Input: byte 0 chooses the control point (low bit set: Cycling Power), the rest is the write.
#include "bike.h"
#include "cyclingpower.h"
#include "fuzzsupport.h"
#include "leperipheral.h"
#include "runningspeed.h"
#include "simradio.h"
#include "simwatch.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"

#include <QCoreApplication>
#include <QSettings>

namespace {
treadmill *belt = nullptr;
bike *cycle = nullptr;
simwatch *onBelt = nullptr;
simwatch *onCycle = nullptr;

simwatch *wear(leperipheral *relay, simradio *air)
{
    auto *watch = new simwatch(nullptr, air);
    watch->setVerbose(false);
    watch->setAutoReconnect(false);
    watch->setPeerAddress(relay->localAddress());
    watch->start();
    fuzzsupport::waitFor([watch] { return watch->isReady(); }, "the watch never got ready");
    return watch;
}

// The standard's answer to a write with an op code: Set Cumulative Value with its four bytes is
// the one procedure of the running sensor; the power sensor has none.
QByteArray expected(bool power, const QByteArray &request)
{
    const quint8 op = quint8(request.at(0));
    quint8 result = 0x02;
    if (!power && op == 0x01)
        result = request.size() >= 5 ? 0x01 : 0x03;
    QByteArray out;
    out.append(char(power ? 0x20 : 0x10)).append(char(op)).append(char(result));
    return out;
}

// Writes and waits for the one answer; none more may follow.
QByteArray ask(simwatch *watch, bool power, const QByteArray &request)
{
    const int before = watch->answers.size();
    FUZZ_CHECK(power ? watch->writeCpsControlPoint(request) : watch->writeRscControlPoint(request));
    fuzzsupport::waitFor([&] { return watch->answers.size() > before; }, "the write was never answered");
    QCoreApplication::processEvents();
    FUZZ_CHECK(watch->answers.size() == before + 1);
    return watch->answers.takeLast();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    auto *air = fuzzsupport::instantAir();
    QSettings().setValue(QStringLiteral("bike_cadence_sensor"), false);
    QSettings().setValue(QStringLiteral("full_ftms"), false);
    bridgeoptions options;
    options.runningSpeed = true;
    options.cyclingPower = true;
    belt = new treadmill;
    auto *treadmillRelay = new virtualtreadmill(belt, true, nullptr, options);
    cycle = new bike;
    auto *bikeRelay = new virtualbike(cycle, false, true, 4, 1, nullptr, options);
    onBelt = wear(treadmillRelay->peripheral(), air);
    onCycle = wear(bikeRelay->peripheral(), air);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool power = data[0] & 1;
    const QByteArray request = fuzzsupport::bytes(data + 1, size - 1);
    simwatch *watch = power ? onCycle : onBelt;
    belt->requestedSpeed.reset();
    belt->requestedInclination.reset();
    cycle->requestedResistance.reset();

    if (request.isEmpty()) {
        // No op code, no answer: the next answer is the next write's.
        const QByteArray next = QByteArray::fromHex("04");
        FUZZ_CHECK(power ? watch->writeCpsControlPoint(request) : watch->writeRscControlPoint(request));
        FUZZ_CHECK(ask(watch, power, next) == expected(power, next));
    } else {
        FUZZ_CHECK(ask(watch, power, request) == expected(power, request));
    }
    FUZZ_CHECK(!belt->requestedSpeed && !belt->requestedInclination && !cycle->requestedResistance);
    return 0;
}
