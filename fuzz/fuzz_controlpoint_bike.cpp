// Control-point writes to PaceRelay as a bike, end to end on the simulated air: a training
// application writes the bytes into the Fitness Machine Control Point, the virtual bike decodes
// them, passes resistance requests on to the bike it serves, held to the user's limit, and
// answers every write with an indication the application decodes. Writes to the cadence sensor's SC Control Point go to
// a second PaceRelay in cadence-sensor mode, which takes them and acts on none.
//
// Input: byte 0 chooses the control point (low bit set: SC Control Point), the rest is the write.
#include "bike.h"
#include "controlpoint.h"
#include "fitnessprofile.h"
#include "fuzzsupport.h"
#include "gattcharacteristic.h"
#include "lelocalservice.h"
#include "pacerelay.h"
#include "radio.h"
#include "requestlimits.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "virtualbike.h"

#include <QCoreApplication>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {
const quint8 gain = 3;
const quint8 offset = 4;
// Below what the profile takes, so that a request can go past it.
constexpr int resistanceLimit = 9;

bike *machine = nullptr;
virtualbike *device = nullptr;
simtrainingapp *app = nullptr;
bike *sensorMachine = nullptr;
virtualbike *sensor = nullptr;
lelocalservice *sensorService = nullptr;
// Answers the sensor tried to send: with no application on it, each shows as this line.
int sensorAnswers = 0;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    auto *air = fuzzsupport::instantAir();
    bridgeoptions options;
    options.limits.maxResistance = resistanceLimit;
    QSettings().setValue(QStringLiteral("bike_cadence_sensor"), false);
    machine = new bike;
    device = new virtualbike(machine, false, true, offset, gain, nullptr, options);
    app = new simtrainingapp(nullptr, air);
    app->setVerbose(false);
    app->setAutoReconnect(false);
    app->start();
    fuzzsupport::waitFor([] { return app->isReady(); }, "the training application never got ready");

    // The cadence sensor, on a relay of its own; its service's writes are fed in as the stack
    // hands them over.
    QSettings().setValue(QStringLiteral("bike_cadence_sensor"), true);
    sensorMachine = new bike;
    auto *relay = new pacerelay(nullptr, options);
    sensor = new virtualbike(sensorMachine, false, true, offset, gain, relay, options);
    FUZZ_CHECK(sensor->cadenceSensor());
    for (lelocalservice *s : relay->findChildren<lelocalservice *>())
        if (s->serviceUuid() == fitnessprofile::uuid(fitnessprofile::CyclingSpeedAndCadenceService))
            sensorService = s;
    FUZZ_CHECK(sensorService);
    QObject::connect(sensor, &virtualbike::debug, [](const QString &line) {
        if (line == QLatin1String("virtual bike not connected"))
            ++sensorAnswers;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool scControlPoint = data[0] & 1;
    const QByteArray request = fuzzsupport::bytes(data + 1, size - 1);

    if (scControlPoint) {
        sensorMachine->requestedResistance.reset();
        const gattcharacteristic c(fitnessprofile::uuid(fitnessprofile::ScControlPoint),
                                   QLowEnergyCharacteristic::Write | QLowEnergyCharacteristic::Indicate);
        const int answered = sensorAnswers;
        emit sensorService->characteristicChanged(c, request);
        FUZZ_CHECK(!sensorMachine->requestedResistance);
        FUZZ_CHECK(sensorAnswers == answered);
        return 0;
    }

    machine->requestedResistance.reset();
    app->responses.clear();
    const int confirmed = app->requestsConfirmed;
    FUZZ_CHECK(app->writeControlPoint(request));
    // Every write but an empty one is answered.
    const int answers = request.isEmpty() ? 0 : 1;
    fuzzsupport::waitFor([&] { return app->requestsConfirmed > confirmed && app->responses.size() >= answers; },
                         "the write was never confirmed or answered");
    // An answer still on its way would show in the next input.
    QCoreApplication::processEvents();
    FUZZ_CHECK(app->requestsConfirmed == confirmed + 1);
    FUZZ_CHECK(app->responses.size() == answers);
    if (request.isEmpty()) {
        FUZZ_CHECK(!machine->requestedResistance);
        return 0;
    }

    // What a write asks for and how it is answered, from the op code table.
    const quint8 op = quint8(request.at(0));
    const controlpoint::responseinfo answer = app->responses.first();
    FUZZ_CHECK(answer.valid && answer.requestOp == op);
    std::optional<int8_t> resistance;
    quint8 result = controlpoint::Success;
    switch (op) {
    case controlpoint::RequestControl:
    case controlpoint::Reset:
    case controlpoint::StartOrResume:
        break;
    case controlpoint::SetTargetResistanceLevel:
        if (request.size() < 2) {
            result = controlpoint::InvalidParameter;
        } else {
            resistance = int8_t(std::min(resistanceLimit, quint8(request.at(1)) / 10));
        }
        break;
    case controlpoint::SetIndoorBikeSimulationParameters:
        if (request.size() < 7) {
            result = controlpoint::InvalidParameter;
        } else {
            const double grade = qint16(quint16(quint8(request.at(3)) | quint8(request.at(4)) << 8)) / 100.0;
            const int8_t level = int8_t(quint8(int(std::trunc(gain * grade)) + offset + 1));
            resistance = int8_t(std::min<int>(resistanceLimit, level));
        }
        break;
    default:
        result = controlpoint::OpCodeNotSupported;
        break;
    }
    // The device model holds what it is handed into the levels the bikes have.
    if (resistance)
        resistance = int8_t(std::max(requestlimits::machineMinResistance,
                                     std::min(requestlimits::machineMaxResistance, int(*resistance))));
    FUZZ_CHECK(answer.result == result);
    FUZZ_CHECK(machine->requestedResistance == resistance);
    FUZZ_CHECK(machine->requestedResistance.value_or(0) <= resistanceLimit);
    return 0;
}
