// Control-point writes to PaceRelay's complete profile (-full-ftms), treadmill and bike, end to end
// on the simulated air: every write but an empty one is answered once, with its op code and a
// result the standard allows; only a request answered Success reaches the machine, with a value
// inside the published range, which the user's limits lower, and is followed by its status;
// without control nothing does. Nothing above the limits ever reaches a machine. The allow-list
// holds the application of each machine; a second one beside it, not on the list, is answered 05
// for every write, and nothing it writes reaches the machine or takes control.
//
// Byte 0 of an input picks the machine (bit 0: the bike), whether control is requested first
// (bit 1) and whether the application off the list writes (bit 2); the rest is the write.
#include "controlpoint.h"
#include "fitnessprofile.h"
#include "ftmscontrol.h"
#include "centralallowlist.h"
#include "fuzzsupport.h"
#include "leperipheral.h"
#include "simcentral.h"
#include "simperipheral.h"
#include "requestlimits.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"

#include <QSettings>

#include <cmath>

namespace {
struct rig
{
    bluetoothdevice *machine = nullptr;
    relaydevice *device = nullptr;
    simtrainingapp *app = nullptr;
    simtrainingapp *stranger = nullptr;
    bool inControl = false;
};
rig belt;
rig cycle;
// Below what the profile takes, so that a request can go past them.
constexpr double speedLimit = 12;
constexpr double inclineLimit = 5;
constexpr int resistanceLimit = 9;

requestlimits limits()
{
    requestlimits l;
    l.maxSpeed = speedLimit;
    l.maxIncline = inclineLimit;
    l.maxResistance = resistanceLimit;
    return l;
}

simtrainingapp *connectApp(rig &r, simradio *air)
{
    auto *app = new simtrainingapp(nullptr, air);
    app->setVerbose(false);
    app->setAutoReconnect(false);
    app->setStrict(true);
    app->setPeerAddress(r.device->peripheral()->localAddress());
    app->start();
    fuzzsupport::waitFor([&] { return app->isReady(); }, "the training application never got ready");
    return app;
}

void bringUp(rig &r, simradio *air)
{
    r.app = connectApp(r, air);
    r.stranger = connectApp(r, air);
    auto *link = qobject_cast<simcentral *>(r.app->link());
    FUZZ_CHECK(link && !link->localAddress().isNull());
    centralallowlist allowed;
    allowed.addresses << link->localAddress();
    r.device->setAllowedCentrals(allowed);
}

// Writes and waits for the stack's confirmation and, for a write with an op code, the answer.
controlpoint::responseinfo ask(simtrainingapp *app, const QByteArray &request)
{
    const int confirmed = app->requestsConfirmed;
    // The application keeps a bounded history; each write starts its own.
    app->responses.clear();
    const int answered = 0;
    FUZZ_CHECK(app->writeControlPoint(request));
    fuzzsupport::waitFor([&] { return app->requestsConfirmed > confirmed; }, "the write was never confirmed");
    if (request.isEmpty())
        return controlpoint::responseinfo();
    fuzzsupport::waitFor([&] { return app->responses.size() > answered; }, "the write was never answered");
    FUZZ_CHECK(app->responses.size() == answered + 1);
    return app->responses.last();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    auto *air = fuzzsupport::instantAir();
    QSettings().setValue(QStringLiteral("bike_cadence_sensor"), false);
    bridgeoptions options;
    options.fullFtms = true;
    options.limits = limits();
    auto *t = new treadmill;
    belt.machine = t;
    belt.device = new virtualtreadmill(t, true, nullptr, options);
    bringUp(belt, air);
    auto *b = new ::bike;
    cycle.machine = b;
    cycle.device = new virtualbike(b, false, true, 4, 1, nullptr, options);
    bringUp(cycle, air);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    rig &r = (data[0] & 1) ? cycle : belt;
    const bool isBike = &r == &cycle;
    if ((data[0] & 2) && !r.inControl) {
        const controlpoint::responseinfo granted = ask(r.app, controlpoint::requestControl());
        FUZZ_CHECK(granted.valid && granted.requestOp == 0x00 && granted.result == controlpoint::Success);
        r.inControl = true;
    }
    const QByteArray request = fuzzsupport::bytes(data + 1, size - 1);
    auto *t = static_cast<treadmill *>(belt.machine);
    auto *b = static_cast<::bike *>(cycle.machine);
    t->requestedSpeed.reset();
    t->requestedInclination.reset();
    b->requestedResistance.reset();
    r.app->statuses.clear();
    const int statuses = 0;

    if (data[0] & 4) {
        const controlpoint::responseinfo refused = ask(r.stranger, request);
        if (!request.isEmpty())
            FUZZ_CHECK(refused.valid && refused.requestOp == quint8(request.at(0)) &&
                       refused.result == ftmscontrol::ControlNotPermitted);
        else
            FUZZ_CHECK(!refused.valid);
        FUZZ_CHECK(!t->requestedSpeed && !t->requestedInclination && !b->requestedResistance);
        FUZZ_CHECK(r.app->statuses.size() == statuses);
        // Control stays where it was: the listed application still holds it, or may still take it.
        if (r.inControl) {
            const controlpoint::responseinfo held = ask(r.app, controlpoint::requestControl());
            FUZZ_CHECK(held.valid && held.result == controlpoint::Success);
        }
        return 0;
    }

    const controlpoint::responseinfo a = ask(r.app, request);
    if (request.isEmpty()) {
        FUZZ_CHECK(!a.valid);
        return 0;
    }
    const quint8 op = quint8(request.at(0));
    FUZZ_CHECK(a.valid && a.requestOp == op);
    FUZZ_CHECK(a.result == controlpoint::Success || a.result == controlpoint::OpCodeNotSupported ||
               a.result == controlpoint::InvalidParameter || a.result == ftmscontrol::ControlNotPermitted);
    const bool wasInControl = r.inControl;
    if (a.result == ftmscontrol::ControlNotPermitted)
        FUZZ_CHECK(!wasInControl && op != controlpoint::RequestControl);
    if (a.result == controlpoint::Success && op != controlpoint::RequestControl)
        FUZZ_CHECK(wasInControl);
    if (a.result == controlpoint::Success && op == controlpoint::RequestControl)
        r.inControl = true;
    if (a.result == controlpoint::Success && op == controlpoint::Reset)
        r.inControl = false;

    // A status follows exactly the successful requests that change something.
    const bool changes = a.result == controlpoint::Success && op != controlpoint::RequestControl;
    if (changes)
        fuzzsupport::waitFor([&] { return r.app->statuses.size() > statuses; }, "no status after a change");
    FUZZ_CHECK(r.app->statuses.size() == statuses + (changes ? 1 : 0));

    const bool speedSet = !isBike && changes && op == controlpoint::SetTargetSpeed;
    const bool inclinationSet = !isBike && changes && op == controlpoint::SetTargetInclination;
    const bool resistanceSet =
        isBike && changes &&
        (op == controlpoint::SetTargetResistanceLevel || op == controlpoint::SetIndoorBikeSimulationParameters);
    FUZZ_CHECK(t->requestedSpeed.has_value() == speedSet);
    FUZZ_CHECK(t->requestedInclination.has_value() == inclinationSet);
    FUZZ_CHECK(b->requestedResistance.has_value() == resistanceSet);
    const ftmscontrol::range speed = ftmscontrol::speedRange(limits());
    const ftmscontrol::range inclination = ftmscontrol::inclinationRange(limits());
    if (speedSet)
        FUZZ_CHECK(*t->requestedSpeed * 100 >= speed.minimum - 0.5 && *t->requestedSpeed * 100 <= speed.maximum + 0.5);
    if (inclinationSet)
        FUZZ_CHECK(*t->requestedInclination * 10 >= inclination.minimum - 0.5 &&
                   *t->requestedInclination * 10 <= inclination.maximum + 0.5);
    if (isBike && changes && op == controlpoint::SetTargetResistanceLevel)
        FUZZ_CHECK(*b->requestedResistance >= 1 && *b->requestedResistance <= resistanceLimit);
    FUZZ_CHECK(t->requestedSpeed.value_or(0) <= speedLimit && t->requestedInclination.value_or(0) <= inclineLimit);
    FUZZ_CHECK(b->requestedResistance.value_or(0) <= resistanceLimit);
    // The published ranges say the limits.
    FUZZ_CHECK(speed.maximum == 1200 && inclination.maximum == 50 && ftmscontrol::resistanceRange(limits()).maximum == 90);
    // A request inside the machine's range but above a limit is refused as an invalid parameter.
    if (!isBike && op == controlpoint::SetTargetSpeed && request.size() >= 3 && wasInControl) {
        const int raw = quint8(request.at(1)) | quint8(request.at(2)) << 8;
        if (raw > 1200 && raw <= 2200)
            FUZZ_CHECK(a.result == controlpoint::InvalidParameter);
    }
    return 0;
}
