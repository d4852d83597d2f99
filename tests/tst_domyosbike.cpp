// The Domyos bike driver with the real manager against the simulated bike console: start-up,
// status frames, resistance limits, the power table, crank revolutions, the two display pages,
// start and stop, and the resistance test mode.
#include "bluetooth.h"
#include "bridgebench.h"
#include "domyosbike.h"
#include "domyosframes.h"
#include "foreignmachine.h"
#include "simdomyosbike.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// Reads the code from the frame's second byte. The frame must have at least two bytes, as at()
// needs a valid index.
uint8_t code(const QByteArray &f)
{
    return static_cast<uint8_t>(f.at(1));
}

// Keeps the order of the frames, so comparing the result with a one-element list proves both the
// content and that no second frame was sent.
QList<QByteArray> framesOf(const QList<QByteArray> &frames, uint8_t c)
{
    QList<QByteArray> out;
    for (const QByteArray &f : frames)
        if (code(f) == c)
            out << f;
    return out;
}
} // namespace

class tst_domyosbike : public QObject, bridgebench
{
    Q_OBJECT

    int serial = 200;

    // Members are destroyed in reverse order, so the manager goes before the console it talks to.
    // driver() is null until the manager has a device, and also when that device is not a
    // domyosbike.
    struct rig
    {
        std::unique_ptr<simdomyosbike> machine;
        std::unique_ptr<bluetooth> manager;
        domyosbike *driver() const { return qobject_cast<domyosbike *>(manager->device()); }
    };

    // The serial is raised before use, so the first console is Domyos-Bike-201 and no two rigs
    // share a name. The console is built first because the manager takes its name from it.
    rig start(bool testResistance = false, const QBluetoothAddress &address = QBluetoothAddress())
    {
        rig r;
        r.machine = std::make_unique<simdomyosbike>(QStringLiteral("Domyos-Bike-%1").arg(++serial), address);
        r.manager = std::make_unique<bluetooth>(true, r.machine->name(), false, true, 200, false, testResistance);
        return r;
    }

    // The first poll follows the start-up sequence, as startup() checks, so a mark taken after
    // this excludes the start-up frames. Returns false at the timeout; driver() may be
    // dereferenced only after true.
    static bool running(const rig &r, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return r.machine->count(domyosframes::poll) > 0 && r.driver(); }, timeoutMs);
    }

private slots:
    void initTestCase() { QVERIFY(openBench()); }

    // Runs before each case and data row. Without it contains() could match a line logged by an
    // earlier one.
    void init() { capture->clear(); }

    void startup()
    {
        rig r = start();
        QVERIFY(running(r));
        const QList<QByteArray> f = r.machine->frames();
        const QList<QByteArray> expected = {
            domyosframes::initData1(),      domyosframes::initData2(),         domyosframes::initDataStart(),
            domyosframes::initDataStart2(), domyosframes::initDataStart3(),    domyosframes::initDataStart4(),
            domyosframes::initDataStart5(), domyosframes::bikeStartupTarget(), domyosframes::displaySetup()};
        QCOMPARE(f.mid(0, expected.size()), expected);
        // Only the first 20 bytes of the 0.5 km/h target: the console drops them when the poll comes.
        QCOMPARE(r.machine->writes().mid(0).count(domyosframes::startTarget().left(20)), 1);
        // The rest of the target, from byte 20 on, is not written, so the frame stays incomplete
        // and has no place among the nine expected above.
        QCOMPARE(r.machine->writes().count(domyosframes::startTarget().mid(20)), 0);
        QVERIFY(!f.contains(domyosframes::displayStart()));
        QCOMPARE(code(f.at(expected.size())), uint8_t(domyosframes::poll));
        QVERIFY(capture->contains("domyos changyow bike found"));
        QVERIFY(capture->contains(" >> f0 ad ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff 01 ff // init"));
        QVERIFY(r.driver()->connected());
    }

    void telinkConsole()
    {
        // Apart from the serial, only the address differs from startup(), and it decides which
        // kind of console the driver logs.
        rig r = start(false, QBluetoothAddress(QStringLiteral("57:4C:54:00:12:34")));
        QVERIFY(running(r));
        QVERIFY(capture->contains("domyos telink bike found"));
        QVERIFY(!capture->contains("domyos changyow bike found"));
    }

    void statusBecomesValues()
    {
        rig r = start();
        QVERIFY(running(r));
        r.machine->setCadence(78);
        r.machine->setTargetResistance(6);
        r.machine->setHeart(122);
        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentCadence(), uint8_t(78));
        QTRY_COMPARE(r.driver()->currentResistance(), int8_t(6));
        QTRY_VERIFY(r.driver()->currentSpeed() > 28);
        QCOMPARE(r.driver()->currentHeart(), uint8_t(122));
        QTRY_VERIFY(capture->contains("Current cadence: 78"));
        QVERIFY(capture->contains("Current resistance: 6"));
        // Cadence 78 at level 6: the 80 rpm band, 11 x 6 + 104.
        QTRY_COMPARE(r.driver()->watts(), uint16_t(170));
        QTRY_VERIFY(capture->contains("Current Watt: 170"));

        // Crank revolutions follow the cadence over time. A frame that repeats the previous one
        // is dropped before it is counted, so the heart rate flickers to make every frame new.
        QTimer flicker;
        connect(&flicker, &QTimer::timeout, this, [&] { r.machine->setHeart(r.machine->heart() == 122 ? 123 : 122); });
        flicker.start(90);
        QTest::qWait(400);
        const double revs = r.driver()->currentCrankRevolutions();
        const uint16_t t = r.driver()->lastCrankEventTime();
        QTest::qWait(2000);
        flicker.stop();
        const double turned = r.driver()->currentCrankRevolutions() - revs;
        // 78 rpm is 1.3 turns a second, so two seconds bring 2.6. The limits work out as 1.82 and
        // 3.38 turns, which leaves room for timing.
        QVERIFY2(turned > 78.0 / 60 * 1.4 && turned < 78.0 / 60 * 2.6, qPrintable(QString::number(turned)));
        // The cast keeps the difference right across a wrap: from 65000 to 500 it is 1036, not
        // -64500.
        const int ticks = uint16_t(r.driver()->lastCrankEventTime() - t);
        QVERIFY2(ticks > 1400 && ticks < 2700, qPrintable(QString::number(ticks)));
        QVERIFY(capture->contains("Current CrankRevs: "));
        QVERIFY(capture->contains("Last CrankEventTime: "));

        // The event time wraps at 65536.
        r.driver()->crankEventTime = 65500;
        // A step of 100 from 65500 gives 64, so a value below the start shows the wrap.
        QTRY_VERIFY(r.driver()->lastCrankEventTime() < 65500);
    }

    void invalidResistanceIsOne()
    {
        rig r = start();
        QVERIFY(running(r));
        r.machine->reportResistance(0);
        QTRY_VERIFY(capture->contains("invalid resistance value 0 putting to default"));
        QCOMPARE(r.driver()->currentResistance(), int8_t(1));
        // 0xFF is read as a signed byte, hence the -1 in the log line.
        r.machine->reportResistance(0xFF);
        QTRY_VERIFY(capture->contains("invalid resistance value -1 putting to default"));
        QCOMPARE(r.driver()->currentResistance(), int8_t(1));
    }

    void resistanceRequests()
    {
        rig r = start();
        QVERIFY(running(r));
        r.machine->setTargetResistance(4);
        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentResistance(), int8_t(4));

        int mark = r.machine->frames().size();
        r.driver()->changeResistance(20);
        QTRY_COMPARE(r.machine->targetResistance(), 15);
        QCOMPARE(framesOf(r.machine->framesSince(mark), domyosframes::targets),
                 QList<QByteArray>{domyosframes::resistanceFrame(15)});
        QVERIFY(capture->contains("writing resistance 15"));
        QVERIFY(capture->contains("forceResistance 15"));

        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentResistance(), int8_t(15));
        r.driver()->changeResistance(0);
        QTRY_COMPARE(r.machine->targetResistance(), 1);
        QVERIFY(capture->contains("writing resistance 1"));

        // Equal to the current level: cleared, nothing sent.
        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentResistance(), int8_t(1));
        mark = r.machine->frames().size();
        r.driver()->changeResistance(1);
        const int polls = r.machine->count(domyosframes::poll);
        QTRY_VERIFY(r.machine->count(domyosframes::poll) >= polls + 2);
        QVERIFY(!r.driver()->requestedResistance);
        QVERIFY(framesOf(r.machine->framesSince(mark), domyosframes::targets).isEmpty());

        // A negative level is 1 as well: the level the console is at, so nothing is sent.
        r.driver()->changeResistance(-5);
        const int later = r.machine->count(domyosframes::poll);
        QTRY_VERIFY(r.machine->count(domyosframes::poll) >= later + 2);
        QVERIFY(framesOf(r.machine->framesSince(mark), domyosframes::targets).isEmpty());
    }

    // Whatever level is asked for, the console gets one of its own, 1 to 15; -1 is a level like
    // any other, not "nothing asked".
    void resistanceStaysInRange_data()
    {
        QTest::addColumn<int>("requested");
        QTest::addColumn<int>("sent");
        QTest::newRow("-128") << -128 << 1;
        QTest::newRow("-5") << -5 << 1;
        QTest::newRow("-1") << -1 << 1;
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("16") << 16 << 15;
        QTest::newRow("127") << 127 << 15;
    }
    // Starts from 8, which no row expects as its result, so each row must send a frame. From 1 or
    // 15 some requests would match the current level and be dropped, as resistanceRequests()
    // shows.
    void resistanceStaysInRange()
    {
        QFETCH(int, requested);
        QFETCH(int, sent);
        rig r = start();
        QVERIFY(running(r));
        r.machine->setTargetResistance(8);
        r.machine->settle();
        QTRY_COMPARE(r.driver()->currentResistance(), int8_t(8));
        const int mark = r.machine->frames().size();
        r.driver()->changeResistance(static_cast<int8_t>(requested));
        QTRY_COMPARE(r.machine->targetResistance(), sent);
        QCOMPARE(framesOf(r.machine->framesSince(mark), domyosframes::targets),
                 QList<QByteArray>{domyosframes::resistanceFrame(static_cast<int8_t>(sent))});
        QVERIFY(capture->contains("writing resistance " + QString::number(sent)));
    }

    // Collects the display frames over seven polls. The closing loop stops one short of the end,
    // since a first page in the last place has no successor yet.
    void displayPages()
    {
        rig r = start();
        QVERIFY(running(r));
        r.machine->setCadence(60);
        r.machine->settle();
        const int mark = r.machine->frames().size();
        const int polls = r.machine->count(domyosframes::poll);
        QTRY_VERIFY(r.machine->count(domyosframes::poll) >= polls + 7);
        const QList<QByteArray> since = r.machine->framesSince(mark);
        const QList<QByteArray> page1 = framesOf(since, domyosframes::display);
        const QList<QByteArray> page2 = framesOf(since, domyosframes::display2);
        // Pages do not come with each poll. Two or three are accepted because the mark can fall
        // anywhere between them.
        QVERIFY(page1.size() >= 2 && page1.size() <= 3);
        QCOMPARE(page2.size(), page1.size());
        QCOMPARE(uint8_t(page1.last().at(16)), r.driver()->currentCadence());
        QVERIFY(capture->contains("updateDisplay elapsed="));
        QVERIFY(capture->contains("updateDisplay2"));
        // Each page follows its first page directly.
        for (int i = 0; i + 1 < since.size(); ++i)
            if (code(since.at(i)) == domyosframes::display)
                QCOMPARE(code(since.at(i + 1)), uint8_t(domyosframes::display2));
    }

    void startAndStop()
    {
        rig r = start();
        QVERIFY(running(r));
        QSignalSpy started(r.driver(), &bike::bikeStarted);
        r.driver()->start();
        QVERIFY(started.wait(2000));
        // Checked without a retry: both frames must have reached the console by the time
        // bikeStarted is seen.
        QVERIFY(r.machine->frames().contains(domyosframes::startTarget()));
        QVERIFY(r.machine->frames().contains(domyosframes::displayStart()));
        QVERIFY(capture->contains("starting..."));
        r.driver()->stop();
        QTRY_VERIFY(r.machine->frames().contains(domyosframes::stopData()));
        QVERIFY(capture->contains(" >> f0 c8 00 b8 // stop tape"));

        // The console's own buttons.
        r.machine->pressStart();
        // wait() needs a new emission, so the signal from start() above does not count here.
        QVERIFY(started.wait(2000));
        QVERIFY(capture->contains("start button pressed!"));
        const int stops = r.machine->count(domyosframes::startStop);
        r.machine->pressStop();
        QTRY_VERIFY(capture->contains("stop button pressed!"));
        // The driver answers the console's stop button with one start/stop frame of its own.
        QTRY_COMPARE(r.machine->count(domyosframes::startStop), stops + 1);
    }

    void testMode()
    {
        rig r = start(true);
        QVERIFY(running(r));
        // At rest no time elapses, so every tick steps one level up, and back to 1 after 15.
        r.machine->setTargetResistance(14);
        r.machine->settle();
        const int mark = r.machine->frames().size();
        // From 14 the steps are 15, 1 and 2, so three target frames hold both the top level and
        // the return to 1.
        QTRY_VERIFY(framesOf(r.machine->framesSince(mark), domyosframes::targets).size() >= 3);
        QList<int> levels;
        for (const QByteArray &f : framesOf(r.machine->framesSince(mark), domyosframes::targets))
            levels << int(domyosframes::targetResistance(f));
        QVERIFY2(levels.contains(15) && levels.contains(1), qPrintable(QString::number(levels.size())));
        QCOMPARE(r.driver()->elapsedSeconds, 0.0);
    }

    void splitStatusIsNotJoined()
    {
        rig r = start();
        QVERIFY(running(r));
        r.machine->setCadence(50);
        r.machine->settle();
        // The 50 must arrive while frames are still whole, as it is the value that has to survive.
        QTRY_COMPARE(r.driver()->currentCadence(), uint8_t(50));
        r.machine->setSplitStatus(true);
        r.machine->setCadence(90);
        r.machine->settle();
        const int sent = r.machine->statusSent();
        // Three more reports have then gone out in split form, so a driver that joined the parts
        // would show 90.
        QTRY_VERIFY(r.machine->statusSent() >= sent + 3);
        QCOMPARE(r.driver()->currentCadence(), uint8_t(50));
    }

    // One rpm can change the band: at level 5, 40 rpm gives 33 and 41 rpm gives 43. Speed decides
    // whether there is any power: 90 rpm at speed 0 gives 0, while 0 rpm at speed 5 still gives
    // 29.
    void watts_data()
    {
        QTest::addColumn<int>("cadence");
        QTest::addColumn<int>("resistance");
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("watts");
        QTest::newRow("40 rpm, level 5") << 40 << 5 << 20.0 << 33;
        QTest::newRow("126 rpm, level 10") << 126 << 10 << 20.0 << 792;
        QTest::newRow("standing still") << 90 << 10 << 0.0 << 0;
        QTest::newRow("41 rpm") << 41 << 5 << 20.0 << 43;
        QTest::newRow("125 rpm") << 125 << 1 << 20.0 << 330;
        QTest::newRow("0 rpm") << 0 << 3 << 5.0 << 29;
        QTest::newRow("100 rpm") << 100 << 8 << 30.0 << 356;
    }

    // A bare driver without manager or link is enough, since watts() works from the three fields
    // set here.
    void watts()
    {
        QFETCH(int, cadence);
        QFETCH(int, resistance);
        QFETCH(double, speed);
        QFETCH(int, watts);
        domyosbike b;
        b.cadenceRpm = static_cast<uint8_t>(cadence);
        b.resistanceLevel = static_cast<int8_t>(resistance);
        b.speedKmh = speed;
        QCOMPARE(int(b.watts()), watts);
    }

    void missingServiceLetsGo()
    {
        // A Domyos bike name on a machine whose only service is something else.
        foreignmachine machine(QStringLiteral("Domyos-Bike-0999"), 0x1816, 0x2a5b);
        bluetooth manager(true, machine.name());
        QSignalSpy created(&manager, &bluetooth::deviceConnected);
        QVERIFY(created.wait(2000));
        QTRY_VERIFY(capture->contains("Domyos service not found on Domyos-Bike-0999, dropping the link"));
        // The second deviceConnected shows that the manager did not stay with the dropped link but
        // connected once more.
        QTRY_VERIFY_WITH_TIMEOUT(created.size() >= 2, 5000);
        QVERIFY(capture->contains("LowEnergy controller disconnected"));
    }

    void neverWritesTheStateFile()
    {
        rig r = start();
        QVERIFY(running(r));
        r.machine->setCadence(80);
        r.machine->settle();
        QTRY_VERIFY(r.driver()->currentSpeed() > 0);
        // Called directly, once there is a speed to record, so the case does not depend on when
        // the manager would do it. The file is looked for in the working directory.
        r.manager->stateFileUpdate();
        QVERIFY(!QFile::exists(QStringLiteral("status.xml")));
    }
};

QTEST_MAIN(tst_domyosbike)
#include "tst_domyosbike.moc"
