#include "bridgestatus.h"

#include "bike.h"
#include "bluetooth.h"
#include "heartstrap.h"
#include "leperipheral.h"
#include "pacerelay.h"
#include "sharedrelay.h"
#include "treadmill.h"
#include "workoutrecorder.h"

#include <QBluetoothAddress>
#include <QDateTime>

#include <cmath>

namespace {
// The weight the dashboard estimates a runner's power with.
constexpr double runnerKg = 75;

QString clockText(double seconds)
{
    return programprogress::clock(int(seconds));
}

enum class stateof { adapterMissing, adapterOff, stackRestarting, searching, connecting, connected };
} // namespace

const statusvalue *bridgesnapshot::find(const QString &key) const
{
    for (const statusvalue &v : values)
        if (v.key == key)
            return &v;
    return nullptr;
}

const QList<bridgestatus::stateinfo> &bridgestatus::states()
{
    // The same order as stateof.
    static const QList<stateinfo> all = {
        {"adapter_missing", "waiting for a Bluetooth adapter"},
        {"adapter_off", "Bluetooth adapter off"},
        {"stack_restarting", "Bluetooth stack restarting"},
        {"searching", "searching for the machine"},
        {"connecting", "connecting to the machine"},
        {"connected", "connected to the machine"},
    };
    return all;
}

const QList<bridgestatus::valueinfo> &bridgestatus::valueKinds()
{
    static const QList<valueinfo> all = {
        {"speed", "Speed", "km/h", 1},
        {"pace", "Pace", "min/km", 0},
        {"inclination", "Incline", "%", 1},
        {"cadence", "Cadence", "rpm", 0},
        {"resistance", "Resistance", "", 0},
        {"power", "Power", "W", 0},
        {"heart", "Heart rate", "bpm", 0},
        {"distance", "Distance", "km", 2},
        {"elapsed", "Time", "s", 0},
        {"calories", "Calories", "kcal", 0},
        {"elevation", "Elevation gain", "m", 1},
    };
    return all;
}

const bridgestatus::valueinfo *bridgestatus::valueKind(const QString &key)
{
    for (const valueinfo &v : valueKinds())
        if (key == QLatin1String(v.key))
            return &v;
    return nullptr;
}

bridgestatus::bridgestatus(bluetooth *manager, std::function<const trainprogram *()> program, QObject *parent)
    : QObject(parent), manager(manager), program(std::move(program))
{
    // A failure from before the outputs started (a damaged journal found at start) is shown too.
    if (manager->recorder() && !manager->recorder()->lastFailure().isEmpty())
        addError(manager->recorder()->lastFailure());
    connect(manager, &bluetooth::workoutFailed, this, &bridgestatus::addError);
    // A machine found or connected is said at once, not at the next tick.
    connect(manager, &bluetooth::deviceFound, this, [this] { read(); });
    connect(manager, &bluetooth::deviceConnected, this, [this] { read(); });
    connect(manager, &bluetooth::stateChanged, this, [this] { read(); });
    connect(&ticks, &QTimer::timeout, this, [this] {
        read();
        emit sampled();
    });
    ticks.start(1000);
    read();
}

bridgestatus::~bridgestatus() = default;

pacerelay *bridgestatus::relay() const
{
    auto *shared = dynamic_cast<sharedrelay *>(manager->carried().relays());
    return shared ? shared->relay() : nullptr;
}

void bridgestatus::addError(const QString &text)
{
    failures.append({QDateTime::currentMSecsSinceEpoch(), text});
    while (failures.size() > maxErrors)
        failures.removeFirst();
    emit errorsChanged();
}

void bridgestatus::read()
{
    bridgesnapshot s;
    s.timeMs = QDateTime::currentMSecsSinceEpoch();
    bluetoothdevice *dev = manager->device();
    // While the adapter or the stack is away the machine cannot be there: say which.
    const bluetooth::bridgestate stack = manager->state();
    const stateof state = stack == bluetooth::AdapterMissing    ? stateof::adapterMissing
                          : stack == bluetooth::AdapterOff      ? stateof::adapterOff
                          : stack == bluetooth::StackRestarting ? stateof::stackRestarting
                          : !dev                                ? stateof::searching
                          : dev->connected()                    ? stateof::connected
                                                                : stateof::connecting;
    const stateinfo &info = states().at(int(state));
    s.state = QString::fromLatin1(info.key);
    s.stateText = QString::fromLatin1(info.text);

    auto add = [&s](const char *key, double value, const QString &text = QString()) {
        const valueinfo *kind = valueKind(QLatin1String(key));
        const double shown = std::isfinite(value) ? value : 0;
        s.values.append({QString::fromLatin1(key), shown,
                         text.isEmpty() ? QString::number(shown, 'f', kind ? kind->decimals : 0) : text});
    };
    if (dev) {
        s.machineName = dev->deviceInfo.name();
        s.machineAddress = dev->deviceInfo.address().toString();
        s.link = dev->deviceInfo.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration
                     ? QStringLiteral("Bluetooth LE")
                     : QStringLiteral("Bluetooth classic");
        s.rssi = dev->deviceInfo.rssi();
        const double speed = dev->currentSpeed();
        if (dev->deviceType() == bluetoothdevice::Treadmill) {
            auto *t = static_cast<treadmill *>(dev);
            s.machineKind = QStringLiteral("treadmill");
            const double paceSeconds = speed > 0 ? 3600.0 / speed : 0;
            add("speed", speed);
            add("pace", std::round(paceSeconds), speed > 0 ? clockText(paceSeconds) : QStringLiteral("--"));
            add("inclination", t->currentInclination());
            add("power", t->watts(runnerKg));
        } else if (dev->deviceType() == bluetoothdevice::Bike) {
            auto *b = static_cast<bike *>(dev);
            s.machineKind = QStringLiteral("bike");
            add("speed", speed);
            add("cadence", b->currentCadence());
            add("resistance", b->currentResistance());
            add("power", b->watts());
        }
        add("heart", dev->currentHeart());
        add("distance", dev->odometer());
        add("elapsed", std::floor(dev->elapsedSeconds), clockText(dev->elapsedSeconds));
        add("calories", dev->calories());
        if (dev->deviceType() == bluetoothdevice::Treadmill)
            add("elevation", static_cast<treadmill *>(dev)->elevationGain());
    }

    if (pacerelay *r = relay()) {
        if (r->connected() && r->peripheral())
            for (const QBluetoothAddress &a : r->peripheral()->centrals())
                s.centrals << a.toString();
    }
    s.program = programprogress::of(program ? program() : nullptr);
    if (const heartstrap *strap = manager->strap()) {
        s.strapWanted = true;
        s.strapLinked = strap->linked();
        s.strapName = strap->name();
        s.strapInUse = manager->carried().heart.strapInUse();
    }
    if (const workoutrecorder *recorder = manager->recorder()) {
        s.recording = recorder->recording();
        if (s.recording && !recorder->current().samples.isEmpty()) {
            s.workoutStartMs = recorder->current().samples.first().timeMs;
            s.workoutSamples = recorder->current().samples.size();
        }
    }

    const bool stateMoved = s.state != snapshot.state || s.machineName != snapshot.machineName ||
                            s.machineAddress != snapshot.machineAddress || s.machineKind != snapshot.machineKind;
    const bool centralsMoved = s.centrals != snapshot.centrals;
    snapshot = s;
    if (stateMoved)
        emit stateChanged();
    if (centralsMoved)
        emit centralsChanged();
}
