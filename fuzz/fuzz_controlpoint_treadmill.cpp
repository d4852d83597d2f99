// Control-point writes to PaceRelay as a treadmill, end to end on the simulated air: a training
// application writes the bytes into the Fitness Machine Control Point, the virtual treadmill
// decodes them and passes speed, incline, start and stop on to the treadmill it serves, held to
// the user's limits: nothing above them ever reaches the treadmill.
#include "controlpoint.h"
#include "fuzzsupport.h"
#include "radio.h"
#include "requestlimits.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "treadmill.h"
#include "virtualtreadmill.h"

#include <cmath>
#include <optional>

namespace {
// Below what the profile takes, so that a request can go past them.
constexpr double speedLimit = 12;
constexpr double inclineLimit = 5;
treadmill *machine = nullptr;
virtualtreadmill *device = nullptr;
simtrainingapp *app = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    auto *air = fuzzsupport::instantAir();
    bridgeoptions options;
    options.limits.maxSpeed = speedLimit;
    options.limits.maxIncline = inclineLimit;
    machine = new treadmill;
    device = new virtualtreadmill(machine, true, nullptr, options);
    app = new simtrainingapp(nullptr, air);
    app->setVerbose(false);
    app->setAutoReconnect(false);
    app->start();
    fuzzsupport::waitFor([] { return app->isReady(); }, "the training application never got ready");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray request = fuzzsupport::bytes(data, size);
    machine->requestedSpeed.reset();
    machine->requestedInclination.reset();

    const int confirmed = app->requestsConfirmed;
    FUZZ_CHECK(app->writeControlPoint(request));
    fuzzsupport::waitFor([&] { return app->requestsConfirmed > confirmed; }, "the write was never confirmed");
    FUZZ_CHECK(app->requestsConfirmed == confirmed + 1);
    // The treadmill profile never answers.
    FUZZ_CHECK(app->responses.isEmpty());

    // What a write asks for, from the op code table.
    const auto u16 = [&] { return quint16(quint8(request.at(1)) | quint8(request.at(2)) << 8); };
    const quint8 op = request.isEmpty() ? 0xFF : quint8(request.at(0));
    std::optional<double> speed;
    std::optional<double> inclination;
    if (op == controlpoint::SetTargetSpeed && request.size() >= 3)
        speed = std::fmin(speedLimit, u16() / 100.0);
    if (op == controlpoint::SetTargetInclination && request.size() >= 3)
        inclination = std::fmin(inclineLimit, std::fmax(0.0, qint16(u16()) / 10.0));
    FUZZ_CHECK(machine->requestedSpeed == speed);
    FUZZ_CHECK(machine->requestedInclination == inclination);
    FUZZ_CHECK(machine->requestedSpeed.value_or(0) <= speedLimit &&
               machine->requestedInclination.value_or(0) <= inclineLimit);

    const controlpoint::treadmillrequest r = controlpoint::decodeTreadmill(request);
    FUZZ_CHECK((r.what == controlpoint::treadmillrequest::Empty) == request.isEmpty());
    FUZZ_CHECK(std::isfinite(r.speed) && std::isfinite(r.inclination));
    return 0;
}
