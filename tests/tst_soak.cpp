// A machine of every BLE family, one family after the other, drops its link over and over at
// random points: while its driver starts up, while a write waits for its answer, and between two
// polls. Each family's training application stays on its PaceRelay throughout and keeps asking
// for new targets. Nothing may crash (a build with KESTRUN_SANITIZE checks every access and every
// leak), every wait ends, no application is ever disconnected, every request sent while a driver
// is attached reaches the machine, one sent just after a drop is refused or taken by a driver (it
// never hangs), and neither live objects nor the heap grow between a sample after the warm-up and
// one at the end.
// The seed is printed; KESTRUN_SOAK_SEED replays a run.
#include "airscope.h"
#include "bike.h"
#include "bluetooth.h"
#include "bluetoothdevice.h"
#include "controlpoint.h"
#include "domyosbike.h"
#include "domyosframes.h"
#include "echelonconnectsport.h"
#include "ftmscontrol.h"
#include "leperipheral.h"
#include "simdomyosbike.h"
#include "simdomyostreadmill.h"
#include "simechelonbike.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "simtrxtreadmill.h"
#include "trxappgateusbtreadmill.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"
#include "workplace.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the AddressSanitizer runtime (GCC ships the library but not this header).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

// Qt's hook table for tools that follow objects; its layout is fixed within Qt 5.
extern quintptr Q_CORE_EXPORT qtHookData[];

namespace {
std::atomic<long> liveObjects{0};
void objectAdded(QObject *)
{
    ++liveObjects;
}
void objectRemoved(QObject *)
{
    --liveObjects;
}
constexpr int addObjectHook = 3;
constexpr int removeObjectHook = 4;

// Bytes the program holds on the heap; under AddressSanitizer freed blocks sit in its quarantine,
// so its own count is the one that means the same.
qint64 heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<qint64>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 m = mallinfo2();
    return static_cast<qint64>(m.uordblks + m.hblkhd);
#endif
}

// Runs the event loop until the condition holds or the time is up; unlike QTest::qWaitFor it
// does not sleep between looks, so a run of a thousand reconnections is not mostly sleep.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

enum family { DomyosTreadmill, DomyosBike, TrxTreadmill, EchelonBike };
enum cause { Startup, WriteWait, BetweenTicks, Unarmed, causes };

// One family's machine, manager and training application, and the loop that cuts the machine's
// link: wait for a driver attached to PaceRelay, send zero to three requests (each decided before
// the next), arm a fault, wait for the driver to go, again. It runs as a state machine on a 1 ms
// timer, so the test itself never blocks inside a driver's wait.
class familysoak : public QObject
{
public:
    familysoak(family kind, const QString &tag, int drops, int warmUp, quint32 seed)
        : kind(kind), tag(tag), target(drops), warmUp(warmUp), rng(seed)
    {
        treadmillFamily = kind == DomyosTreadmill || kind == TrxTreadmill;
        domyos = kind == DomyosTreadmill || kind == DomyosBike;
        switch (kind) {
        case DomyosTreadmill:
            machine = std::make_unique<simdomyostreadmill>();
            break;
        case DomyosBike:
            machine = std::make_unique<simdomyosbike>();
            break;
        case TrxTreadmill:
            machine = std::make_unique<simtrxtreadmill>();
            break;
        case EchelonBike:
            machine = std::make_unique<simechelonbike>();
            break;
        }
        simmachine::rates fast;
        fast.speed = 200;
        fast.incline = 100;
        fast.resistance = 100;
        machine->setRates(fast);
        machine->setCadence(70);

        connect(machine.get(), &simmachine::centralDisconnected, this, [this] {
            if (armedCause == Unarmed)
                qInfo("%s: unarmed drop in phase %d after %d writes on the link, request in flight %d: %s",
                      qPrintable(this->tag), int(state), writesOnLink, int(inFlight), qPrintable(recent.join(" | ")));
            ++drop[armedCause];
            armedCause = Unarmed;
            startupAt = -1;
        });
        connect(machine.get(), &simmachine::centralConnected, this, [this] {
            writesOnLink = 0;
            startupAt = nextStartupAt;
            nextStartupAt = -1;
            if (startupAt < 0)
                return;
            armedCause = Startup;
            if (startupAt == 0) {
                startupAt = -1;
                QTimer::singleShot(rng.bounded(4), machine.get(), [this] { machine->dropLink(); });
            }
        });
        connect(machine.get(), &simmachine::written, this, [this](const QByteArray &) {
            ++writesOnLink;
            if (startupAt > 0 && writesOnLink == startupAt) {
                startupAt = -1;
                machine->dropLinkOnNextWrite();
            }
        });
        if (domyos) {
            connect(static_cast<simdomyosmachine *>(machine.get()), &simdomyosmachine::frameReceived, this,
                    [this](const QByteArray &frame) {
                        // Only what arrives while the driver that took the request lives.
                        if (acceptedBy && static_cast<uint8_t>(frame.at(1)) == domyosframes::targets)
                            targetFrames << frame;
                    });
        }

        // The name filter keeps the manager to this machine.
        manager = std::make_unique<bluetooth>(false, machine->name(), false, true, 20);
        connect(manager.get(), &bluetooth::deviceConnected, this, [this] {
            bluetoothdevice *d = manager->device();
            if (!d)
                return;
            ++created;
            // The other families' fixed 200 ms poll runs at the 20 ms the Domyos treadmill is
            // given here: ten times the reconnections per second, the same code on every tick.
            if (auto *b = qobject_cast<domyosbike *>(d))
                b->pollTimer->setInterval(pollMs);
            else if (auto *e = qobject_cast<echelonconnectsport *>(d))
                e->refresh->setInterval(pollMs);
            else if (auto *t = qobject_cast<trxappgateusbtreadmill *>(d))
                t->pollTimer->setInterval(pollMs);
            connect(d, &QObject::destroyed, this, [this] { ++destroyed; });
            connect(d, &bluetoothdevice::debug, this, [this, d](const QString &line) {
                recent << line;
                if (recent.size() > 8)
                    recent.removeFirst();
                if (line.startsWith(QLatin1String(" exit for timeout")))
                    ++waitTimeouts;
                if (d == acceptedBy && line.startsWith(QLatin1String("writing ")))
                    driverLines << line;
            });
        });
        step.setInterval(1);
        connect(&step, &QTimer::timeout, this, &familysoak::advance);
    }

    // The lambdas above read members; everything that can still call them goes first.
    ~familysoak() override
    {
        step.stop();
        app.reset();
        manager.reset();
        machine.reset();
    }

    // The first driver publishes PaceRelay; the application rides that one, and the belt runs.
    bool setUp()
    {
        if (!waitUntil([this] { return driver() && driver()->VirtualDevice(); }, 10000))
            return fail("no driver with a PaceRelay");
        QObject *relay = driver()->VirtualDevice();
        treadmillRelay = qobject_cast<virtualtreadmill *>(relay);
        bikeRelay = qobject_cast<virtualbike *>(relay);
        if (treadmillFamily ? !treadmillRelay : !bikeRelay)
            return fail("PaceRelay of the wrong kind");
        relayGuard = relay;
        auto line = [this](const QString &l) { relayLine(l); };
        if (treadmillRelay)
            connect(treadmillRelay, &virtualtreadmill::debug, this, line);
        else
            connect(bikeRelay, &virtualbike::debug, this, line);

        app = std::make_unique<simtrainingapp>(nullptr, radio::current());
        app->setVerbose(false);
        app->setPeerAddress(relayPeripheral()->localAddress());
        app->start();
        if (!waitUntil([this] { return app->isReady() && relayConnected() && running(); }, 10000))
            return fail("the application never rode PaceRelay");
        if (treadmillFamily) {
            app->writeControlPoint(controlpoint::startOrResume());
            if (kind == DomyosTreadmill && !waitUntil([this] { return machine->speed() > 0; }, 5000))
                return fail("the belt never started");
        }
        return true;
    }

    void start()
    {
        clock.start();
        state = attach;
        deadline.start();
        step.start();
    }
    void resume()
    {
        parked = false;
        clock.start();
        state = attach;
        deadline.start();
        step.start();
    }

    // Whether the loop has stopped with the driver attached, for a memory sample: after the
    // warm-up, and at the end.
    bool isParked() const { return parked; }
    bool isDone() const { return state == done; }
    bool failed() const { return !failure.isEmpty(); }
    // The histories of machine and application, so that only the program's memory is measured.
    void forgetHistory()
    {
        machine->clearWrites();
        if (domyos)
            static_cast<simdomyosmachine *>(machine.get())->clearFrames();
        else if (kind == TrxTreadmill)
            static_cast<simtrxtreadmill *>(machine.get())->clearFrames();
        else
            static_cast<simechelonbike *>(machine.get())->clearFrames();
        app->responses.clear();
        targetFrames.clear();
        driverLines.clear();
    }
    leperipheral *relayPeripheral() const
    {
        return treadmillRelay ? treadmillRelay->peripheral() : bikeRelay->peripheral();
    }
    int losses() const { return machine->linkLosses(); }
    bool running() { return driver() && attached() == driver(); }

    family kind;
    QString tag;
    int target;
    int warmUp;
    QString failure;
    int drop[causes] = {};
    int sent = 0, reached = 0, cutOff = 0, dropped = 0;
    // Requests sent just after a link dropped, before its driver is gone.
    int gapSent = 0, gapReached = 0, gapCutOff = 0, gapDropped = 0;
    int created = 0, destroyed = 0, waitTimeouts = 0, rounds = 0;
    qint64 elapsedMs = 0;
    std::unique_ptr<simtrainingapp> app;

private:
    enum phase { idle, attach, requesting, delay, awaitLoss, awaitGone, done };

    bluetoothdevice *driver() const { return manager->device(); }
    bluetoothdevice *attached() const
    {
        if (!relayGuard)
            return nullptr;
        return treadmillRelay ? static_cast<bluetoothdevice *>(treadmillRelay->attachedTreadmill())
                              : static_cast<bluetoothdevice *>(bikeRelay->attachedBike());
    }
    bool settled()
    {
        return machine->resistance() == machine->targetResistance() && driver() &&
               static_cast<bike *>(driver())->currentResistance() == machine->resistance();
    }
    bool relayConnected() const { return treadmillRelay ? treadmillRelay->connected() : bikeRelay->connected(); }

    bool fail(const QString &why)
    {
        if (failure.isEmpty())
            failure = QStringLiteral("%1, round %2, after %3 drops: %4").arg(tag).arg(rounds).arg(losses()).arg(why);
        step.stop();
        return false;
    }

    void relayLine(const QString &line)
    {
        if (line.startsWith(QLatin1String("new requested speed ")) ||
            line.startsWith(QLatin1String("new requested resistance "))) {
            accepted = true;
            acceptedBy = attached();
        } else if (line.contains(QLatin1String("attached, request dropped"))) {
            refused = true;
        }
    }

    // A new target the machine does not have yet.
    bool sendRequest(bool gap = false)
    {
        QByteArray bytes;
        if (treadmillFamily) {
            do
                speed = (60 + rng.bounded(81)) / 10.0;
            while (std::fabs(speed - machine->targetSpeed()) < 0.05 ||
                   (driver() && std::fabs(speed - driver()->currentSpeed()) < 0.05));
            bytes = controlpoint::setTargetSpeed(speed);
            expectedLine = QStringLiteral("writing speed ") + QString::number(speed);
        } else {
            do
                level = 1 + rng.bounded(15);
            while (level == machine->targetResistance() ||
                   (driver() && level == static_cast<bike *>(driver())->currentResistance()));
            bytes = controlpoint::setTargetResistanceLevel(static_cast<quint8>(level * 10));
            expectedLine = QStringLiteral("writing resistance ") + QString::number(level);
        }
        accepted = refused = false;
        acceptedBy = nullptr;
        targetFrames.clear();
        driverLines.clear();
        if (!app->writeControlPoint(bytes))
            return fail("the application lost its control point");
        ++(gap ? gapSent : sent);
        inGap = gap;
        inFlight = true;
        requestClock.start();
        return true;
    }

    // The Domyos machines take targets, so the request must arrive as a target frame; the other
    // families' modules have no command, and their drivers log the target they would write.
    bool arrived() const
    {
        if (!domyos)
            return driverLines.contains(expectedLine);
        for (const QByteArray &f : targetFrames) {
            if (kind == DomyosTreadmill && domyosframes::targetSpeedRaw(f) == std::lround(speed * 10))
                return true;
            if (kind == DomyosBike && static_cast<uint8_t>(f.at(10)) != 0xFF &&
                domyosframes::targetResistance(f) == level)
                return true;
        }
        return false;
    }

    // True once the request in flight is decided.
    bool settleRequest()
    {
        if (!inFlight)
            return true;
        if (refused) {
            ++(inGap ? gapDropped : dropped);
        } else if (accepted && arrived()) {
            ++(inGap ? gapReached : reached);
        } else if (accepted && !acceptedBy) {
            ++(inGap ? gapCutOff : cutOff);
        } else {
            if (requestClock.elapsed() > 5000)
                fail(QStringLiteral("request %1 neither reached the machine nor was cut off with its link").arg(sent));
            return false;
        }
        inFlight = false;
        return true;
    }

    void advance()
    {
        if (app->disconnections != 0 || app->connections != 1) {
            fail("the application's link to PaceRelay dropped");
            return;
        }
        switch (state) {
        case idle:
        case done:
            return;
        case attach:
            if (!running() || !machine->isConnected() || startupAt >= 0 || armedCause == Startup) {
                if (deadline.elapsed() > 10000)
                    fail("no driver attached to PaceRelay");
                return;
            }
            forgetHistory();
            if (losses() >= target || (!warmedUp && losses() >= warmUp)) {
                warmedUp = true;
                parked = true;
                step.stop();
                elapsedMs += clock.elapsed();
                state = losses() >= target ? done : idle;
                return;
            }
            ++rounds;
            requestsLeft = rng.bounded(4);
            deadline.start();
            state = requesting;
            return;
        case requesting:
            if (!settleRequest())
                return;
            if (requestsLeft > 0) {
                // The Domyos bike's driver writes a level only when it differs from the one the machine
                // reports, so a level the magnet passes on its way to the last target would be
                // skipped; the next request waits until the machine has settled.
                if (kind == DomyosBike && !settled()) {
                    if (deadline.elapsed() > 5000)
                        fail("the resistance never settled");
                    return;
                }
                --requestsLeft;
                sendRequest();
                deadline.start();
                return;
            }
            // One link in three also drops at a random write of its start-up (0: before any).
            if (rng.bounded(3) == 0)
                nextStartupAt = rng.bounded(18);
            before = losses();
            old = driver();
            deadline.start();
            if (rng.bounded(2) == 0) {
                armedCause = WriteWait;
                machine->dropLinkOnNextWrite();
                state = awaitLoss;
            } else {
                armedCause = BetweenTicks;
                delayMs = rng.bounded(pollMs);
                state = delay;
            }
            return;
        case delay:
            if (deadline.elapsed() < delayMs)
                return;
            // Whatever cut the link in the meantime counts as this round's drop.
            if (machine->isConnected())
                machine->dropLink();
            deadline.start();
            state = awaitLoss;
            return;
        case awaitLoss:
            if (losses() == before) {
                if (deadline.elapsed() > 5000)
                    fail("the link never dropped");
                return;
            }
            // A request in the gap is dropped or taken by the next driver; either way it is decided.
            if (rng.bounded(4) == 0)
                sendRequest(true);
            deadline.start();
            state = awaitGone;
            return;
        case awaitGone:
            if (!settleRequest())
                return;
            if (!old.isNull()) {
                if (deadline.elapsed() > 5000)
                    fail("the driver of the lost link lives on");
                return;
            }
            deadline.start();
            state = attach;
            return;
        }
    }

    bool treadmillFamily = false;
    bool domyos = false;
    int pollMs = 20;
    QRandomGenerator rng;
    std::unique_ptr<simmachine> machine;
    std::unique_ptr<bluetooth> manager;
    virtualtreadmill *treadmillRelay = nullptr;
    virtualbike *bikeRelay = nullptr;
    QPointer<QObject> relayGuard;

    QTimer step;
    phase state = idle;
    QElapsedTimer clock;
    QElapsedTimer deadline;
    bool parked = false;
    bool warmedUp = false;
    int requestsLeft = 0;
    int before = 0;
    int delayMs = 0;
    QPointer<bluetoothdevice> old;
    cause armedCause = Unarmed;
    int startupAt = -1;     // on this link
    int nextStartupAt = -1; // armed for the next one
    int writesOnLink = 0;

    bool inFlight = false;
    bool inGap = false;
    bool accepted = false;
    bool refused = false;
    QPointer<bluetoothdevice> acceptedBy;
    double speed = 0;
    int level = 0;
    QString expectedLine;
    QElapsedTimer requestClock;
    QList<QByteArray> targetFrames;
    QStringList driverLines;
    QStringList recent;
};

struct sample
{
    long objects = 0;
    qint64 heap = 0;
};

// What a family's run may grow by between its two samples, both taken with the driver attached
// and running. Runs here stay within a few kilobytes of heap (the allocator's own bookkeeping)
// and not one object; a driver with its link is tens of kilobytes and dozens of objects, and
// even a 300-byte block kept per drop ends above the heap margin.
constexpr long objectMargin = 5;
constexpr qint64 heapMargin = 64 * 1024;
constexpr int warmUpDrops = 25;
} // namespace

class tst_soak : public QObject
{
    Q_OBJECT

    workplace place;
    // PaceRelays live for the process, and so does the air they are on.
    airscope air;
    quint32 runSeed = 0;
    // The PaceRelays of the families already run, which the next family's application must not find.
    QList<QPointer<leperipheral>> earlierRelays;
    int drops = 0, sent = 0, reached = 0, families = 0;
    QElapsedTimer clock;

private slots:
    void initTestCase()
    {
        QVERIFY(place.enter());
        const QByteArray fixed = qgetenv("KESTRUN_SOAK_SEED");
        const quint32 seed = fixed.isEmpty() ? QRandomGenerator::global()->generate() : fixed.toUInt();
        qInfo("seed %u (KESTRUN_SOAK_SEED=%u replays the run)", seed, seed);
        runSeed = seed;
        qtHookData[addObjectHook] = reinterpret_cast<quintptr>(&objectAdded);
        qtHookData[removeObjectHook] = reinterpret_cast<quintptr>(&objectRemoved);
        air.renew()->setLatency(1);
        clock.start();
    }

    void cleanupTestCase()
    {
        qtHookData[addObjectHook] = 0;
        qtHookData[removeObjectHook] = 0;
        qInfo("all families: %d drops, %d requests sent while a driver was attached, %d reached the machine, %lld ms",
              drops, sent, reached, static_cast<long long>(clock.elapsed()));
        if (families == 4)
            QVERIFY(drops >= 1000);
    }

    // One function per family: each gets the test library's own time limit.
    void domyosTreadmill() { soak(DomyosTreadmill, QStringLiteral("domyos-treadmill"), 250); }
    void domyosBike() { soak(DomyosBike, QStringLiteral("domyos-bike"), 250); }
    void trxTreadmill() { soak(TrxTreadmill, QStringLiteral("trx-treadmill"), 250); }
    void echelonBike() { soak(EchelonBike, QStringLiteral("echelon-bike"), 250); }

    // Three applications on one PaceRelay (-full-ftms, a Domyos bike) come and go at random, 300
    // times in all, while the bike drops its link now and then. Every request of the one holding
    // control is answered and taken (or failed while no bike is attached), the others are refused,
    // and every application still there receives values.
    void severalCentrals()
    {
        for (const QPointer<leperipheral> &p : qAsConst(earlierRelays)) {
            if (!p)
                continue;
            QTRY_VERIFY(p->state() != QLowEnergyController::ConnectedState);
            p->stopAdvertising();
        }
        QRandomGenerator rng(runSeed + 104729u);
        simdomyosbike machine;
        simmachine::rates fast;
        fast.resistance = 100;
        machine.setRates(fast);
        bluetooth manager(false, machine.name(), false, true, 20);
        bridgeoptions complete;
        complete.fullFtms = true;
        manager.setOptions(complete);
        QVERIFY(waitUntil([&] { return manager.device() && manager.device()->VirtualDevice(); }, 10000));
        auto *relay = qobject_cast<virtualbike *>(manager.device()->VirtualDevice());
        QVERIFY(relay);
        leperipheral *peripheral = relay->peripheral();
        earlierRelays << peripheral;

        std::vector<std::unique_ptr<simtrainingapp>> apps;
        for (int i = 0; i < 3; ++i) {
            apps.push_back(std::make_unique<simtrainingapp>(nullptr, radio::current()));
            apps.back()->setVerbose(false);
            apps.back()->setStrict(true);
            apps.back()->setAutoReconnect(false);
            apps.back()->setPeerAddress(peripheral->localAddress());
        }
        auto ask = [](simtrainingapp &app, const QByteArray &request) -> int {
            const int before = app.responses.size();
            if (!app.writeControlPoint(request))
                return -1;
            if (!waitUntil([&] { return app.responses.size() > before; }, 3000))
                return -2;
            return app.responses.last().result;
        };
        auto attached = [&] { return manager.device() && relay->attachedBike() == manager.device(); };

        int holder = -1, comings = 0, goings = 0, drops = 0, asked = 0, taken = 0;
        for (int event = 0; event < 300; ++event) {
            const int i = int(rng.bounded(3));
            simtrainingapp &app = *apps[size_t(i)];
            if (app.isReady()) {
                app.disconnectFromPeer();
                QVERIFY2(waitUntil([&] { return !app.isReady() && !app.link(); }, 5000), "a departure hung");
                if (holder == i)
                    holder = -1;
                ++goings;
            } else {
                app.start();
                QVERIFY2(waitUntil([&] { return app.isReady(); }, 10000), "an application never came in");
                ++comings;
                const int result = ask(app, controlpoint::requestControl());
                QCOMPARE(result, holder < 0 ? int(controlpoint::Success) : int(ftmscontrol::ControlNotPermitted));
                if (holder < 0)
                    holder = i;
            }
            if (rng.bounded(8) == 0) {
                machine.dropLink();
                ++drops;
            }
            if (holder >= 0) {
                simtrainingapp &owner = *apps[size_t(holder)];
                // As the families above do: a new target once the last one has settled.
                QVERIFY(waitUntil(
                    [&] {
                        return attached() && machine.resistance() == machine.targetResistance() &&
                               static_cast<bike *>(manager.device())->currentResistance() == machine.resistance();
                    },
                    10000));
                const int level = 1 + int(rng.bounded(15));
                const int lossesBefore = machine.linkLosses();
                const int result = ask(owner, controlpoint::setTargetResistanceLevel(quint8(level * 10)));
                ++asked;
                // A bike that dropped between the look and the request fails it, and says so; one taken
                // just before a drop goes with its driver, as in the families above.
                QVERIFY2(result == controlpoint::Success || result == controlpoint::OperationFailed,
                         qPrintable(QString::number(result)));
                if (result == controlpoint::Success) {
                    ++taken;
                    QVERIFY2(
                        waitUntil(
                            [&] { return machine.targetResistance() == level || machine.linkLosses() > lossesBefore; },
                            5000),
                        qPrintable(QStringLiteral("event %1: level %2 never reached the bike (target %3, "
                                                  "resistance %4)")
                                       .arg(event)
                                       .arg(level)
                                       .arg(machine.targetResistance())
                                       .arg(machine.resistance())));
                }
            }
        }
        // Everyone still there hears the values.
        QVERIFY(waitUntil(attached, 10000));
        for (const auto &app : apps) {
            if (!app->isReady())
                continue;
            const int before = app->indoorBikeDataCount;
            QVERIFY2(waitUntil([&] { return app->indoorBikeDataCount > before + 1; }, 5000), "values stopped");
        }
        qInfo("several centrals: %d arrivals, %d departures, %d bike drops, holder's requests %d, taken %d", comings,
              goings, drops, asked, taken);
        QVERIFY(taken > 0);
        apps.clear();
    }

    // The stack under the bridge goes, over and over, in every way it can (the adapter unplugged,
    // switched off, bluetoothd restarted), at random moments of the ride and for random times:
    // each time the bike's driver goes, nothing is scanned meanwhile, and the bike, PaceRelay and
    // the application's ride come back, with one driver alive in the end.
    void stackComesAndGoes()
    {
        for (const QPointer<leperipheral> &p : qAsConst(earlierRelays)) {
            if (!p)
                continue;
            QTRY_VERIFY(p->state() != QLowEnergyController::ConnectedState);
            p->stopAdvertising();
        }
        QRandomGenerator rng(runSeed + 130363u);
        simdomyosbike machine;
        // Before the manager, whose end ends the last driver.
        int created = 0;
        bluetooth manager(false, machine.name(), false, true, 20);
        manager.setScanSpacing(100, 400);
        connect(&manager, &bluetooth::deviceConnected, this, [&] {
            if (bluetoothdevice *d = manager.device()) {
                ++created;
                connect(d, &QObject::destroyed, this, [&created] { --created; });
            }
        });
        QVERIFY(waitUntil([&] { return manager.state() == bluetooth::Connected; }, 10000));
        auto *relay = qobject_cast<virtualbike *>(manager.device()->VirtualDevice());
        QVERIFY(relay);
        QPointer<leperipheral> peripheral = relay->peripheral();
        earlierRelays << peripheral;
        simtrainingapp app(nullptr, radio::current());
        app.setVerbose(false);
        app.setPeerAddress(peripheral->localAddress());
        app.start();
        QVERIFY(waitUntil([&] { return app.isReady(); }, 10000));

        simradio *sim = air.get();
        int kinds[3] = {};
        for (int round = 0; round < 30; ++round) {
            QTest::qWait(int(rng.bounded(600)));
            const int kind = int(rng.bounded(3));
            ++kinds[kind];
            const int gap = 50 + int(rng.bounded(1500));
            if (kind == 0)
                sim->setAdapterPresent(false);
            else if (kind == 1)
                sim->setAdapterPowered(false);
            else
                sim->restartStack(gap);
            const bluetooth::bridgestate away[] = {bluetooth::AdapterMissing, bluetooth::AdapterOff,
                                                   bluetooth::StackRestarting};
            QCOMPARE(manager.state(), away[kind]);
            QVERIFY(!manager.device());
            if (kind != 2) {
                QTest::qWait(gap);
                QVERIFY(!manager.device());
                sim->setAdapterPresent(true);
                sim->setAdapterPowered(true);
            }
            QVERIFY2(waitUntil([&] { return manager.state() == bluetooth::Connected; }, 15000),
                     qPrintable(QStringLiteral("round %1: the bike never came back").arg(round)));
            QVERIFY2(waitUntil([&] { return app.isReady(); }, 15000),
                     qPrintable(QStringLiteral("round %1: the application never came back").arg(round)));
            QCOMPARE(relay->peripheral(), peripheral.data());
        }
        const int before = app.indoorBikeDataCount;
        QVERIFY2(waitUntil([&] { return app.indoorBikeDataCount > before + 1; }, 5000), "values stopped");
        QVERIFY(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return created == 1;
        }, 5000));
        qInfo("stack: %d adapters gone, %d switched off, %d stack restarts; the application connected %d times",
              kinds[0], kinds[1], kinds[2], app.connections);
        QCOMPARE(app.connections, 31);
    }

private:
    void soak(family kind, const QString &tag, int drops)
    {
        // Each family draws its seed from the run's, so it runs the same alone or after others.
        const quint32 rowSeed = QRandomGenerator(runSeed + 7919u * (kind + 1)).generate();

        // The earlier families' PaceRelays go quiet once their riders have left.
        for (const QPointer<leperipheral> &p : qAsConst(earlierRelays)) {
            if (!p)
                continue;
            QTRY_VERIFY(p->state() != QLowEnergyController::ConnectedState);
            p->stopAdvertising();
        }

        familysoak soak(kind, tag, drops, warmUpDrops, rowSeed);
        QVERIFY2(soak.setUp(), qPrintable(soak.failure));
        earlierRelays << soak.relayPeripheral();
        QCOMPARE(soak.app->peer.address(), soak.relayPeripheral()->localAddress());

        // Both samples with the driver attached and running, nothing queued for deletion and the
        // simulated histories emptied.
        auto take = [&] {
            QTest::qWait(250);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            soak.forgetHistory();
            return sample{liveObjects.load(), heapInUse()};
        };
        soak.start();
        QVERIFY(waitUntil([&] { return soak.failed() || soak.isParked(); }, 120000));
        QVERIFY2(!soak.failed(), qPrintable(soak.failure));
        const sample warm = take();
        soak.resume();
        QVERIFY(waitUntil([&] { return soak.failed() || soak.isDone(); }, 240000));
        QVERIFY2(!soak.failed(), qPrintable(soak.failure));
        const sample end = take();

        qInfo("%s: %d drops (start-up %d, write wait %d, between ticks %d, other %d) in %d rounds, %lld ms",
              qPrintable(tag), soak.losses(), soak.drop[Startup], soak.drop[WriteWait], soak.drop[BetweenTicks],
              soak.drop[Unarmed], soak.rounds, static_cast<long long>(soak.elapsedMs));
        qInfo("%s: requests sent while a driver was attached %d: reached the machine %d, cut off with their link "
              "%d, dropped %d",
              qPrintable(tag), soak.sent, soak.reached, soak.cutOff, soak.dropped);
        qInfo("%s: requests sent just after a drop %d: reached %d, cut off with the link %d, dropped by PaceRelay %d",
              qPrintable(tag), soak.gapSent, soak.gapReached, soak.gapCutOff, soak.gapDropped);
        qInfo("%s: drivers created %d, alive %d; live objects %ld -> %ld, heap %lld -> %lld bytes", qPrintable(tag),
              soak.created, soak.created - soak.destroyed, warm.objects, end.objects, static_cast<long long>(warm.heap),
              static_cast<long long>(end.heap));

        QVERIFY(soak.losses() >= drops);
        QVERIFY(soak.drop[Startup] > 0 && soak.drop[WriteWait] > 0 && soak.drop[BetweenTicks] > 0);
        // The link drops only where the soak cuts it.
        QCOMPARE(soak.drop[Unarmed], 0);
        QCOMPARE(soak.app->connections, 1);
        QCOMPARE(soak.app->disconnections, 0);
        // Every wait the drops cut short ended with the link, none on its time limit.
        QCOMPARE(soak.waitTimeouts, 0);
        QCOMPARE(soak.created - soak.destroyed, 1);
        QVERIFY(soak.sent > drops / 2);
        QCOMPARE(soak.gapReached + soak.gapCutOff + soak.gapDropped, soak.gapSent);
        // With a driver attached and the link up, every request reaches the machine.
        QCOMPARE(soak.reached, soak.sent);
        QVERIFY2(end.objects - warm.objects <= objectMargin,
                 qPrintable(QString("live objects %1 -> %2").arg(warm.objects).arg(end.objects)));
        QVERIFY2(end.heap - warm.heap <= heapMargin,
                 qPrintable(QString("heap %1 -> %2 bytes").arg(warm.heap).arg(end.heap)));

        ++families;
        this->drops += soak.losses();
        sent += soak.sent;
        reached += soak.reached;
    }
};

QTEST_MAIN(tst_soak)
#include "tst_soak.moc"
