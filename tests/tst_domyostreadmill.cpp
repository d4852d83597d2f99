// The Domyos treadmill driver with the real manager against the simulated console on the
// simulated air: connection, start-up, the poll tick, requests, buttons, the console display,
// integration of time, distance and elevation, and the failures it has to live through.
#include "bluetooth.h"
#include "bridgebench.h"
#include "domyosframes.h"
#include "domyostreadmill.h"
#include "foreignmachine.h"
#include "requestlimits.h"
#include "simdomyostreadmill.h"
#include "simradio.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

namespace {
uint8_t code(const QByteArray &f)
{
    return static_cast<uint8_t>(f.at(1));
}

// A machine with a Domyos name that offers some other service.
class strangemachine : public foreignmachine
{
public:
    explicit strangemachine(const QString &name) : foreignmachine(name, 0x180d, 0x2a37) {}
};
} // namespace

class tst_domyostreadmill : public QObject, bridgebench
{
    Q_OBJECT

    int serial = 100;

    struct rig
    {
        std::unique_ptr<simdomyostreadmill> machine;
        std::unique_ptr<bluetooth> manager;
        domyostreadmill *driver() const { return qobject_cast<domyostreadmill *>(manager->device()); }
    };

    // A console and a manager that takes only it; lastSpeed is what the driver starts from, as
    // after a reconnection in a run whose belt was running when beltRunning, else as the speed a
    // start resumes at.
    rig start(double lastSpeed = 0, unsigned pollMs = 50, bool noConsole = false, bool beltRunning = true)
    {
        rig r;
        r.machine = std::make_unique<simdomyostreadmill>(QStringLiteral("Domyos-TC-%1").arg(++serial));
        r.manager = std::make_unique<bluetooth>(true, r.machine->name(), false, true, pollMs, noConsole);
        // Only for the first driver: later ones carry on from what the machine reported.
        auto seeded = std::make_shared<bool>(false);
        QObject::connect(r.manager.get(), &bluetooth::deviceConnected, r.manager.get(),
                         [m = r.manager.get(), lastSpeed, seeded, beltRunning] {
                             if (*seeded)
                                 return;
                             *seeded = true;
                             m->carried().domyosTreadmill.beltRunning = beltRunning && lastSpeed > 0;
                             auto *d = qobject_cast<domyostreadmill *>(m->device());
                             d->setLastSpeed(lastSpeed);
                             d->setLastInclination(0);
                         });
        return r;
    }

    static bool running(const rig &r, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return r.machine->count(domyosframes::poll) > 0 && r.driver(); }, timeoutMs);
    }

    static QList<QByteArray> framesOf(const QList<QByteArray> &frames, uint8_t c)
    {
        QList<QByteArray> out;
        for (const QByteArray &f : frames)
            if (code(f) == c)
                out << f;
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(openBench()); }

    void init() { capture->clear(); }

    void startupWithTheBeltStopped()
    {
        rig r = start(0);
        QVERIFY(running(r));
        const QList<QByteArray> f = r.machine->frames();
        const QList<QByteArray> expected = {domyosframes::initData1(),      domyosframes::initData2(),
                                            domyosframes::initDataStart(),  domyosframes::initDataStart2(),
                                            domyosframes::initDataStart3(), domyosframes::initDataStart4(),
                                            domyosframes::initDataStart5(), domyosframes::speedInclineFrame(0, 0),
                                            domyosframes::displaySetup()};
        QCOMPARE(f.mid(0, expected.size()), expected);
        QCOMPARE(code(f.at(expected.size())), uint8_t(domyosframes::poll));
        QCOMPARE(r.machine->count(domyosframes::startStop), 1); // only initData1: no start frames
        QVERIFY(!f.contains(domyosframes::startTarget()));
        QCOMPARE(r.machine->rejected(), 0);

        QVERIFY(
            capture->contains("Found new device: " + r.machine->name() + " (" + r.machine->address().toString() + ")"));
        QVERIFY(capture->contains("Controller connected. Search services..."));
        QVERIFY(capture->contains("serviceDiscovered " + domyosframes::serviceUuid().toString()));
        QVERIFY(capture->contains("serviceScanDone"));
        QVERIFY(capture->contains("BTLE stateChanged ServiceDiscovered"));
        QVERIFY(capture->contains("descriptorWritten Client Characteristic Configuration 01 00"));
        QVERIFY(capture->contains(" >> f0 c8 01 b9 // init"));
        QVERIFY(
            capture->contains(" >> f0 ad ff ff 00 00 ff ff ff ff ff ff ff 00 00 ff ff ff ff ff // forceSpeedOrIncline "
                              "speed=0 incline=0"));
        QVERIFY(capture->contains(" >> ff ff 8d // forceSpeedOrIncline speed=0 incline=0"));
        QVERIFY(capture->contains("characteristicWritten f0 c8 01 b9"));
        QVERIFY(capture->contains(" << 3 f0 c8 b8"));
        QVERIFY(!capture->contains(" >> f0 ac 9c")); // the poll is written quietly
        QTRY_VERIFY(capture->contains(" << 20 f0 bc"));
        QTRY_VERIFY(capture->contains("...final bytes received"));
        QVERIFY(capture->contains("Domyos Treadmill RSSI -50"));
        QVERIFY(r.driver()->connected());
    }

    void startupResumesTheBelt()
    {
        rig r = start(8);
        QVERIFY(running(r));
        const QList<QByteArray> f = r.machine->frames();
        const int setup = f.indexOf(domyosframes::displaySetup());
        QVERIFY(setup > 0);
        QCOMPARE(f.at(setup - 1), domyosframes::speedInclineFrame(8, 0));
        QCOMPARE(f.at(setup + 1), domyosframes::startTarget());
        QCOMPARE(f.at(setup + 2), domyosframes::displayStart());
        QCOMPARE(f.at(setup + 3), domyosframes::speedInclineFrame(8, 0));
        QCOMPARE(r.machine->targetSpeed(), 8.0);
    }

    // After a drop within a run, the belt is set going again only if the console last reported
    // it moving, and then at most at the user's limits (the console itself is never held).
    void aReconnectionResumesOnlyARunningBelt_data()
    {
        QTest::addColumn<double>("consoleSpeed");
        QTest::addColumn<bool>("stoodBeforeTheDrop");
        QTest::addColumn<double>("maxSpeed");
        QTest::addColumn<double>("resumed");
        QTest::newRow("running") << 9.0 << false << -1.0 << 9.0;
        QTest::newRow("running above the limit") << 12.0 << false << 5.0 << 5.0;
        QTest::newRow("stopped on the console") << 9.0 << true << -1.0 << 0.0;
    }

    void aReconnectionResumesOnlyARunningBelt()
    {
        QFETCH(double, consoleSpeed);
        QFETCH(bool, stoodBeforeTheDrop);
        QFETCH(double, maxSpeed);
        QFETCH(double, resumed);
        rig r = start(0);
        bridgeoptions limited;
        limited.limits.maxSpeed = maxSpeed;
        r.manager->setOptions(limited);
        QVERIFY(running(r));
        simmachine::rates fast;
        fast.speed = 100;
        r.machine->setRates(fast);
        r.machine->setTargetSpeed(consoleSpeed);
        QTRY_COMPARE(r.driver()->currentSpeed(), consoleSpeed);
        if (stoodBeforeTheDrop) {
            r.machine->setTargetSpeed(0);
            QTRY_COMPARE(r.driver()->currentSpeed(), 0.0);
        }

        QPointer<domyostreadmill> first = r.driver();
        const int mark = r.machine->frames().size();
        const int polls = r.machine->count(domyosframes::poll);
        r.machine->dropLink();
        QTRY_VERIFY(first.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(r.driver() && r.machine->count(domyosframes::poll) > polls + 3, 5000);
        const QList<QByteArray> since = r.machine->framesSince(mark);
        QCOMPARE(since.contains(domyosframes::startTarget()), resumed > 0);
        for (const QByteArray &f : framesOf(since, domyosframes::targets))
            if (f != domyosframes::startTarget())
                QVERIFY2(domyosframes::targetSpeedRaw(f) == int16_t(std::lround(resumed * 10)),
                         f.toHex(' ').constData());
        QTRY_COMPARE(r.machine->targetSpeed(), resumed);
    }

    void aStoodBeltIsNotStartedByTheLastSpeed()
    {
        // The last speed outlives a stop on the console: the set-up alone must not start the belt.
        rig r = start(8, 50, false, false);
        QVERIFY(running(r));
        const QList<QByteArray> f = r.machine->frames();
        const int setup = f.indexOf(domyosframes::displaySetup());
        QVERIFY(setup > 0);
        QCOMPARE(f.at(setup - 1), domyosframes::speedInclineFrame(0, 0));
        QVERIFY(!f.contains(domyosframes::startTarget()));
        QCOMPARE(r.machine->targetSpeed(), 0.0);

        // A start resumes at it.
        r.driver()->start();
        QTRY_COMPARE(r.machine->targetSpeed(), 8.0);
    }

    void statusBecomesValues()
    {
        rig r = start(0);
        QVERIFY(running(r));
        QSignalSpy speed(r.driver(), SIGNAL(speedChanged(double)));
        QSignalSpy incline(r.driver(), SIGNAL(inclinationChanged(double)));
        r.machine->setTargetSpeed(10.3);
        r.machine->setTargetIncline(2.5);
        r.machine->setHeart(131);
        r.machine->setFan(2);
        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentSpeed(), 10.3);
        QTRY_COMPARE(r.driver()->currentInclination(), 2.5);
        QCOMPARE(r.driver()->currentHeart(), uint8_t(131));
        QCOMPARE(r.driver()->fanSpeed(), uint8_t(2));
        QCOMPARE(speed.last().at(0).toDouble(), 10.3);
        QCOMPARE(incline.last().at(0).toDouble(), 2.5);
        QCOMPARE(r.driver()->lastSpeedKmh(), 10.3);
        QCOMPARE(r.driver()->lastInclinationPercent(), 2.5);
        QVERIFY(capture->contains("Current speed: 10.3"));
        QVERIFY(capture->contains("Current incline: 2.5"));
        QVERIFY(capture->contains("Current heart: 131"));
        QVERIFY(capture->contains("Current Distance Calculated: "));

        // The same values again change nothing and signal nothing.
        const int changes = speed.size();
        const int sent = r.machine->statusSent();
        QTRY_VERIFY(r.machine->statusSent() >= sent + 3);
        QCOMPARE(speed.size(), changes);
    }

    void distanceTimeAndElevation()
    {
        rig r = start(0);
        QVERIFY(running(r));
        // Standing still: no elapsed time.
        const int polls = r.machine->count(domyosframes::poll);
        QTRY_VERIFY(r.machine->count(domyosframes::poll) >= polls + 4);
        QCOMPARE(r.driver()->elapsedSeconds, 0.0);

        // The driver counts the time since its previous status frame, which may lie before t0
        // but not before the belt reached 12 km/h: the clock starts before that.
        QElapsedTimer clock;
        clock.start();
        r.machine->setTargetSpeed(12);
        r.machine->setTargetIncline(5);
        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentSpeed(), 12.0);
        QTRY_COMPARE(r.driver()->currentInclination(), 5.0);
        const double t0 = r.driver()->elapsedSeconds;
        const double d0 = r.driver()->odometer();
        const double e0 = r.driver()->elevationGain();
        QTRY_VERIFY_WITH_TIMEOUT(r.driver()->elapsedSeconds - t0 >= 1.0, 10000);
        const double seconds = r.driver()->elapsedSeconds - t0;
        QVERIFY2(seconds <= clock.elapsed() / 1000.0 + 0.1, qPrintable(QString::number(seconds)));
        const double km = r.driver()->odometer() - d0;
        QVERIFY2(qAbs(km - 12.0 * seconds / 3600.0) < 12.0 * 0.3 / 3600.0, qPrintable(QString::number(km)));
        const double metres = r.driver()->elevationGain() - e0;
        // 5 % of 12 km/h is 0.1667 m per second.
        QVERIFY2(qAbs(metres - 0.05 * 12.0 / 3.6 * seconds) < 0.05, qPrintable(QString::number(metres)));
        // The console's own distance stays apart from the calculated one.
        QCOMPARE(r.driver()->distanceKm, std::floor(r.machine->distance() * 10) / 10);
    }

    void speedAndInclineRequests()
    {
        rig r = start(0);
        QVERIFY(running(r));
        int mark = r.machine->frames().size();
        // Both in the same tick: one frame with both.
        r.driver()->changeSpeed(6.5);
        r.driver()->changeInclination(3);
        QTRY_COMPARE(r.machine->targetSpeed(), 6.5);
        QCOMPARE(r.machine->targetIncline(), 3.0);
        QTRY_VERIFY(!r.driver()->requestedSpeed);
        QVERIFY(!r.driver()->requestedInclination);
        QList<QByteArray> targets = framesOf(r.machine->framesSince(mark), domyosframes::targets);
        QCOMPARE(targets, QList<QByteArray>{domyosframes::speedInclineFrame(6.5, 3)});
        QVERIFY(capture->contains("writing speed 6.5"));
        QVERIFY(capture->contains("forceSpeedOrIncline speed=6.5 incline=3"));

        // The belt reaches it; asking for the speed it already has sends nothing.
        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentSpeed(), 6.5);
        QTRY_COMPARE(r.driver()->currentInclination(), 3.0);
        mark = r.machine->frames().size();
        r.driver()->changeSpeed(6.5);
        const int polls = r.machine->count(domyosframes::poll);
        QTRY_VERIFY(r.machine->count(domyosframes::poll) >= polls + 2);
        QVERIFY(!r.driver()->requestedSpeed);
        QVERIFY(framesOf(r.machine->framesSince(mark), domyosframes::targets).isEmpty());

        // An incline alone keeps the current speed.
        r.driver()->changeInclination(1.5);
        QTRY_COMPARE(r.machine->targetIncline(), 1.5);
        targets = framesOf(r.machine->framesSince(mark), domyosframes::targets);
        QCOMPARE(targets, QList<QByteArray>{domyosframes::speedInclineFrame(6.5, 1.5)});
        QVERIFY(capture->contains("writing incline 1.5"));
    }

    void requestsDuringARamp()
    {
        rig r = start(0);
        QVERIFY(running(r));
        simmachine::rates slow;
        slow.speed = 1;
        slow.incline = 0.5;
        r.machine->setRates(slow);
        r.driver()->changeSpeed(8);
        QTRY_COMPARE(r.machine->targetSpeed(), 8.0);
        QTRY_VERIFY(r.driver()->currentSpeed() >= 0.5);
        QVERIFY(r.driver()->currentSpeed() < 7);
        // An incline on the way up keeps the speed the belt is heading for, not where it stands.
        int mark = r.machine->frames().size();
        r.driver()->changeInclination(2);
        QTRY_COMPARE(r.machine->targetIncline(), 2.0);
        QCOMPARE(framesOf(r.machine->framesSince(mark), domyosframes::targets),
                 QList<QByteArray>{domyosframes::speedInclineFrame(8, 2)});
        QCOMPARE(r.machine->targetSpeed(), 8.0);
        // A speed on the way up that equals where the belt stands is still sent.
        const double now = r.driver()->currentSpeed();
        mark = r.machine->frames().size();
        r.driver()->changeSpeed(now);
        QTRY_COMPARE(r.machine->targetSpeed(), now);
        QCOMPARE(framesOf(r.machine->framesSince(mark), domyosframes::targets),
                 QList<QByteArray>{domyosframes::speedInclineFrame(now, 2)});

        // Once reached, the machine's own value counts again, also after its buttons changed it.
        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentSpeed(), now);
        QTRY_COMPARE(r.driver()->currentInclination(), 2.0);
        r.machine->setTargetSpeed(5);
        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentSpeed(), 5.0);
        mark = r.machine->frames().size();
        r.driver()->changeInclination(3);
        QTRY_COMPARE(r.machine->targetIncline(), 3.0);
        QCOMPARE(framesOf(r.machine->framesSince(mark), domyosframes::targets),
                 QList<QByteArray>{domyosframes::speedInclineFrame(5, 3)});
    }

    void startAndStop()
    {
        rig r = start(0);
        QVERIFY(running(r));
        QSignalSpy started(r.driver(), &treadmill::tapeStarted);
        r.driver()->start();
        QVERIFY(started.wait(2000));
        QCOMPARE(r.machine->targetSpeed(), 0.5); // no last speed: the slowest belt
        QVERIFY(r.machine->frames().contains(domyosframes::startTarget()));
        QVERIFY(capture->contains("starting..."));

        r.driver()->stop();
        QTRY_COMPARE(r.machine->count(domyosframes::startStop), 3); // two initData1, one stop
        QVERIFY(r.machine->frames().contains(domyosframes::stopData()));
        QCOMPARE(r.machine->targetSpeed(), 0.0);
        QVERIFY(capture->contains("stopping..."));
        QVERIFY(capture->contains(" >> f0 c8 00 b8 // stop tape"));

        // With a last speed of 8 the belt starts at 8 (once the belt has stopped: while it slows
        // down, every speed it reports becomes the last speed).
        QTRY_COMPARE(r.machine->speed(), 0.0);
        const int sent = r.machine->statusSent();
        QTRY_VERIFY(r.machine->statusSent() >= sent + 2);
        QTRY_COMPARE(r.driver()->currentSpeed(), 0.0);
        r.driver()->setLastSpeed(8);
        r.driver()->start();
        QVERIFY(started.wait(2000));
        QCOMPARE(r.machine->targetSpeed(), 8.0);
    }

    // A change made on the console while the belt or the incline motor is still on its way to our
    // target is the runner's: the next request keeps it instead of the target.
    void consoleChangeEndsTheRampWindow_data()
    {
        QTest::addColumn<bool>("incline");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("target");
        QTest::addColumn<double>("console");
        QTest::newRow("speed lowered on the way up") << false << 0.0 << 8.0 << 2.0;
        QTest::newRow("speed raised on the way down") << false << 9.0 << 3.0 << 10.0;
        QTest::newRow("incline lowered on the way up") << true << 0.0 << 6.0 << 1.0;
    }
    void consoleChangeEndsTheRampWindow()
    {
        QFETCH(bool, incline);
        QFETCH(double, from);
        QFETCH(double, target);
        QFETCH(double, console);
        rig r = start(0);
        QVERIFY(running(r));
        auto value = [&] { return incline ? r.driver()->currentInclination() : r.driver()->currentSpeed(); };
        auto ask = [&](double v) { incline ? r.driver()->changeInclination(v) : r.driver()->changeSpeed(v); };
        if (from > 0) {
            ask(from);
            QTRY_COMPARE(incline ? r.machine->targetIncline() : r.machine->targetSpeed(), from);
            r.machine->settle();
            QTRY_COMPARE(value(), from);
        }
        simmachine::rates slow;
        slow.speed = 1;
        slow.incline = 0.5;
        r.machine->setRates(slow);
        ask(target);
        // Half way there, well inside the time a target is kept.
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(value() - from) >= qAbs(target - from) / 2, 8000);
        QVERIFY(value() != target);
        if (incline)
            r.machine->setTargetIncline(console);
        else
            r.machine->setTargetSpeed(console);
        r.machine->settle();
        QTRY_COMPARE(value(), console);

        const int mark = r.machine->frames().size();
        if (incline)
            r.driver()->changeSpeed(4);
        else
            r.driver()->changeInclination(1);
        QTRY_VERIFY(!framesOf(r.machine->framesSince(mark), domyosframes::targets).isEmpty());
        QCOMPARE(framesOf(r.machine->framesSince(mark), domyosframes::targets).first(),
                 incline ? domyosframes::speedInclineFrame(4, console) : domyosframes::speedInclineFrame(console, 1));
    }

    // A stop holds across a reconnection, also one while the belt still slows down: the new link's
    // start-up neither starts the belt nor carries a speed. The console's own start ends the hold.
    void stopHoldsAcrossAReconnection()
    {
        rig r = start(0);
        QVERIFY(running(r));
        QSignalSpy started(r.driver(), &treadmill::tapeStarted);
        r.driver()->start();
        QVERIFY(started.wait(2000));
        r.driver()->changeSpeed(8);
        QTRY_COMPARE(r.machine->targetSpeed(), 8.0);
        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentSpeed(), 8.0);
        simmachine::rates slow;
        slow.speed = 1;
        r.machine->setRates(slow);
        r.driver()->stop();
        QTRY_COMPARE(r.machine->targetSpeed(), 0.0);
        QTRY_VERIFY(r.driver()->currentSpeed() < 8);

        QPointer<domyostreadmill> first = r.driver();
        const int mark = r.machine->frames().size();
        const int polls = r.machine->count(domyosframes::poll);
        r.machine->dropLink();
        QTRY_VERIFY(first.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(r.driver() && r.machine->count(domyosframes::poll) > polls, 5000);
        QVERIFY(r.machine->speed() > 0);
        r.machine->setRates(simmachine::rates());
        QTRY_COMPARE_WITH_TIMEOUT(r.machine->speed(), 0.0, 8000);
        const int sent = r.machine->statusSent();
        QTRY_VERIFY(r.machine->statusSent() >= sent + 4);
        const QList<QByteArray> since = r.machine->framesSince(mark);
        QVERIFY(!since.contains(domyosframes::startTarget()));
        for (const QByteArray &f : framesOf(since, domyosframes::targets))
            QCOMPARE(domyosframes::targetSpeedRaw(f), int16_t(0));
        QCOMPARE(r.machine->targetSpeed(), 0.0);
        QCOMPARE(r.machine->speed(), 0.0);

        // Started on the console, without its key reaching us: the runner's belt is driven again.
        r.machine->setTargetSpeed(4);
        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentSpeed(), 4.0);
        QVERIFY(capture->contains("belt started on the console"));
        const int later = r.machine->frames().size();
        r.driver()->changeInclination(2);
        QTRY_COMPARE(r.machine->targetIncline(), 2.0);
        QCOMPARE(framesOf(r.machine->framesSince(later), domyosframes::targets),
                 QList<QByteArray>{domyosframes::speedInclineFrame(4, 2)});
    }

    // A speed asked for together with the start goes out after it, not before it (where the
    // start's own target would replace it) nor dropped as if the belt were still stopped.
    void speedWithTheStart()
    {
        rig r = start(0);
        QVERIFY(running(r));
        r.driver()->stop();
        QTRY_VERIFY(capture->contains("stopping..."));
        QSignalSpy started(r.driver(), &treadmill::tapeStarted);
        r.driver()->start();
        r.driver()->changeSpeed(7);
        QVERIFY(started.wait(2000));
        QTRY_COMPARE(r.machine->targetSpeed(), 7.0);
        const int sent = r.machine->statusSent();
        QTRY_VERIFY(r.machine->statusSent() >= sent + 3);
        QCOMPARE(r.machine->targetSpeed(), 7.0);
    }

    void consoleButtons()
    {
        rig r = start(0);
        QVERIFY(running(r));
        r.machine->pressStart();
        QTRY_VERIFY(capture->contains("start button pressed!"));
        QTRY_COMPARE(r.machine->targetSpeed(), 0.5);

        r.machine->setFan(2);
        r.machine->pressFanUp();
        QTRY_VERIFY(capture->contains("increase speed fan pressed!"));
        QTRY_COMPARE(r.machine->fan(), uint8_t(3));
        QVERIFY(capture->contains(" >> f0 ca 03 bd // changeFanSpeed speed=3"));
        r.machine->pressFanDown();
        QTRY_VERIFY(capture->contains("decrease speed fan pressed!"));
        QTRY_COMPARE(r.machine->fan(), uint8_t(2));

        // At the top the next level is refused, and below 0 (255) too.
        r.machine->setFan(5);
        QTRY_COMPARE(r.driver()->fanSpeed(), uint8_t(5));
        int fans = r.machine->count(domyosframes::fan);
        r.machine->pressFanUp();
        QTRY_COMPARE(capture->count("increase speed fan pressed!"), 2);
        QTRY_COMPARE(capture->count("increasing fan speed..."), 2);
        r.machine->setFan(0);
        QTRY_COMPARE(r.driver()->fanSpeed(), uint8_t(0));
        r.machine->pressFanDown();
        QTRY_COMPARE(capture->count("decreasing fan speed..."), 2);
        const int polls = r.machine->count(domyosframes::poll);
        QTRY_VERIFY(r.machine->count(domyosframes::poll) >= polls + 2);
        QCOMPARE(r.machine->count(domyosframes::fan), fans);

        r.machine->setTargetSpeed(5);
        r.machine->settle();
        r.machine->pressStop();
        QTRY_VERIFY(capture->contains("stop button pressed!"));
        QTRY_COMPARE(r.machine->targetSpeed(), 0.0);

        // changeFanSpeed itself: 6 is refused.
        fans = r.machine->count(domyosframes::fan);
        r.driver()->changeFanSpeed(6);
        r.driver()->changeFanSpeed(4);
        QTRY_COMPARE(r.machine->fan(), uint8_t(4));
        QCOMPARE(r.machine->count(domyosframes::fan), fans + 1);
    }

    void displayPacing()
    {
        rig r = start(0, 200);
        QVERIFY(running(r));
        r.machine->setTargetSpeed(9);
        r.machine->settle();
        const int mark = r.machine->frames().size();
        const int polls = r.machine->count(domyosframes::poll);
        QTRY_VERIFY_WITH_TIMEOUT(r.machine->count(domyosframes::poll) >= polls + 9, 5000);
        const QList<QByteArray> since = r.machine->framesSince(mark);
        int displays = 0, ticks = 0;
        for (const QByteArray &f : since) {
            displays += code(f) == domyosframes::display ? 1 : 0;
            ticks += code(f) == domyosframes::poll ? 1 : 0;
        }
        // Every third tick at 200 ms.
        QVERIFY2(displays >= ticks / 3 - 1 && displays <= ticks / 3 + 1,
                 qPrintable(QString("%1 displays in %2 ticks").arg(displays).arg(ticks)));
        const QList<QByteArray> shown = framesOf(since, domyosframes::display);
        QVERIFY(!shown.isEmpty());
        const QByteArray last = shown.last();
        QCOMPARE(last.size(), 27);
        QCOMPARE(uint8_t(last.at(2)), uint8_t(0x03));
        QVERIFY(domyosframes::checksumValid(last));
    }

    void noConsoleSendsNoDisplay()
    {
        rig r = start(0, 50, true);
        QVERIFY(running(r));
        const int polls = r.machine->count(domyosframes::poll);
        QTRY_VERIFY(r.machine->count(domyosframes::poll) >= polls + 12);
        for (const QByteArray &f : r.machine->frames())
            QVERIFY(code(f) != domyosframes::display || f == domyosframes::displaySetup());
    }

    void zeroPollPeriod()
    {
        rig r = start(0, 0);
        QVERIFY(running(r));
        QElapsedTimer clock;
        clock.start();
        const int mark = r.machine->frames().size();
        QTest::qWait(1200);
        const QList<QByteArray> since = r.machine->framesSince(mark);
        const int displays = framesOf(since, domyosframes::display).size();
        const int ticks = framesOf(since, domyosframes::poll).size();
        // The display keeps to about two a second, however fast the polling.
        QVERIFY2(ticks > 20, qPrintable(QString::number(ticks)));
        QVERIFY2(displays >= 1 && displays <= clock.elapsed() / 500 + 1, qPrintable(QString::number(displays)));
    }

    void duplicatesAndLostTails()
    {
        rig r = start(0);
        QVERIFY(running(r));
        // Every notification twice: the repeats are dropped without a line. The console is
        // silenced around the window so that no status is cut by its edges.
        r.machine->setSilent(true);
        QTest::qWait(50);
        capture->clear();
        air->setRepeatNotifications(r.machine->address(), 1);
        r.machine->setSilent(false);
        const int sent = r.machine->statusSent();
        QTRY_VERIFY(r.machine->statusSent() >= sent + 4);
        r.machine->setSilent(true);
        QTest::qWait(50);
        const int statuses = r.machine->statusSent() - sent;
        air->setRepeatNotifications(r.machine->address(), 0);
        r.machine->setSilent(false);
        QCOMPARE(capture->count(" << 20 f0 bc"), 2 * statuses);
        QCOMPARE(capture->count(" << 6 "), 2 * statuses);
        QCOMPARE(capture->count("waiting for other bytes..."), statuses);
        QCOMPARE(capture->count("...final bytes received"), statuses);
        QCOMPARE(capture->count("Current speed: "), statuses);

        // A tail lost on the air: the polling holds back, then goes on after a while.
        capture->clear();
        r.machine->loseNextTail();
        QTRY_VERIFY(capture->contains("waiting for other bytes..."));
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("tail of the status frame not received, polling again"), 3000);
        const int polls = r.machine->count(domyosframes::poll);
        QTRY_VERIFY(r.machine->count(domyosframes::poll) > polls + 2);

        // Garbage is logged and ignored.
        r.machine->sendGarbage(QByteArray::fromHex("0102030405"));
        QTRY_VERIFY(capture->contains(" << 5 01 02 03 04 05"));
        QVERIFY(capture->contains("packet ignored"));
        QVERIFY(r.driver()->connected());
    }

    void missingServiceLetsGo()
    {
        strangemachine machine(QStringLiteral("Domyos-TC-0999"));
        bluetooth manager(true, machine.name());
        QSignalSpy created(&manager, &bluetooth::deviceConnected);
        QVERIFY(created.wait(2000));
        QTRY_VERIFY(capture->contains("Domyos service not found on Domyos-TC-0999, dropping the link"));
        // The link goes after a pause and the manager finds the machine again.
        QTRY_VERIFY_WITH_TIMEOUT(created.size() >= 2, 5000);
        QVERIFY(capture->contains("LowEnergy controller disconnected"));
    }

    void controllerErrorEndsTheDriver()
    {
        air->setConnectTimeout(200);
        rig r = start(0);
        QSignalSpy created(r.manager.get(), &bluetooth::deviceConnected);
        // Switched off the moment the driver is created: the connection attempt fails.
        QObject::connect(r.manager.get(), &bluetooth::deviceConnected, r.machine.get(), [&] { r.machine->powerOff(); });
        QVERIFY(created.wait(2000));
        QTRY_VERIFY(capture->contains("domyostreadmill::error ConnectionError"));
        QTRY_VERIFY(!r.manager->device());
        air->setConnectTimeout(2000);
        // On again: found and driven afresh.
        QObject::disconnect(r.manager.get(), &bluetooth::deviceConnected, r.machine.get(), nullptr);
        r.machine->powerOn();
        QVERIFY(running(r));
    }

    void reconnectionCountsTheGap()
    {
        rig r = start(0);
        QVERIFY(running(r));
        r.machine->setStopsOnLinkLoss(false);
        r.machine->setTargetSpeed(18);
        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentSpeed(), 18.0);
        QPointer<domyostreadmill> first = r.driver();
        r.machine->setReadvertiseDelay(600);
        r.machine->dropLink();
        QTRY_VERIFY(first.isNull());
        const int polls = r.machine->count(domyosframes::poll);
        QTRY_VERIFY_WITH_TIMEOUT(
            r.machine->count(domyosframes::poll) > polls && r.driver() && r.driver()->currentSpeed() > 0, 5000);
        // The first frame of the new link counts the whole gap at the speed it reports.
        QVERIFY2(r.driver()->odometer() > 18.0 * 0.5 / 3600.0, qPrintable(QString::number(r.driver()->odometer())));
        // The belt was running, so the start-up sequence included the start frames.
        QVERIFY(r.machine->framesSince(0).count(domyosframes::startTarget()) >= 1);
        QCOMPARE(r.machine->targetSpeed(), 18.0);
    }
};

QTEST_MAIN(tst_domyostreadmill)
#include "tst_domyostreadmill.moc"
