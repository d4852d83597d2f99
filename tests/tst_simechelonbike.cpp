// The Echelon Connect Sport bike end to end on the simulated air: the simulated bike, the
// manager, the real driver and the real virtual bike.
#include "airscope.h"
#include "bluetooth.h"
#include "controlpoint.h"
#include "echelonconnectsport.h"
#include "echelonframes.h"
#include "logcapture.h"
#include "quietapp.h"
#include "simechelonbike.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "virtualbike.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

class tst_simechelonbike : public QObject
{
    Q_OBJECT

    // The virtual bikes, and with them their peripherals, are made on this air.
    airscope air;

    // Gives null while the manager has no device, or one of another type, so callers test the
    // result before using it. Ask again after a lost link, because the answer is then a different
    // object.
    static echelonconnectsport *driverOf(bluetooth &manager)
    {
        return qobject_cast<echelonconnectsport *>(manager.device());
    }

    // An empty list also passes: the result proves that nothing but polls was sent, not that polls
    // were sent. The last two bytes of a frame are not compared.
    static bool onlyPolls(const QList<QByteArray> &frames)
    {
        for (const QByteArray &f : frames)
            if (f.size() != 5 || !f.startsWith(QByteArray::fromHex("f0a001")))
                return false;
        return true;
    }

private slots:
    void initTestCase() { air.renew(); }

    void cadenceReachesTheModel()
    {
        simechelonbike bike;
        QVERIFY(bike.name().startsWith("ECH-SPORT-"));
        bike.pedal(60);
        bike.settle();
        logcapture log;
        bluetooth manager(true, bike.name());
        // The null test comes first because the manager has no driver until it has found the bike.
        // The macro repeats the whole expression until it holds.
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        echelonconnectsport *driver = driverOf(manager);
        QCOMPARE(bike.startupFrames(), 7);
        // Only the first seven frames are compared, since polls may already follow them in the
        // list.
        QCOMPARE(bike.frames().mid(0, 7), echelonframes::startup());
        QVERIFY(!log.contains(" exit for timeout")); // every start-up frame was acknowledged

        QTRY_COMPARE(int(driver->currentCadence()), 60);
        QCOMPARE(driver->currentSpeed(), 22.4985732);
        QCOMPARE(int(driver->watts()), 13);
        // At 60 turns a minute, two revolutions take about two seconds, hence the generous limit.
        QTRY_VERIFY_WITH_TIMEOUT(driver->currentCrankRevolutions() >= 2, 5000);
        QVERIFY(driver->lastCrankEventTime() > 0);
        QVERIFY(driver->distanceKm > 0);
        // Ten polls are awaited first, because a count of zero skips says nothing about a handful
        // of them.
        QTRY_VERIFY(bike.pollCounters().size() >= 10);
        QCOMPARE(bike.counterSkips(), 0);
        QCOMPARE(bike.rejected(), 0);

        bike.pedal(95);
        bike.settle();
        QTRY_COMPARE(int(driver->currentCadence()), 95);
        // The second argument is resistance 0, the level the driver works with whatever the
        // console is set to.
        QCOMPARE(int(driver->watts()), int(echelonframes::watts(95, 0)));
        bike.pedal(0);
        bike.settle();
        // A fuzzy comparison with 0.0 matches exact zero only, so the speed has to be cleared and
        // not merely become small.
        QTRY_COMPARE(driver->currentSpeed(), 0.0);
        QCOMPARE(int(driver->watts()), 0);
    }

    void resistanceIsTheConsolesOnly()
    {
        simechelonbike bike;
        bike.pedal(70);
        bike.settle();
        logcapture log;
        bluetooth manager(true, bike.name());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        echelonconnectsport *driver = driverOf(manager);
        const int frames = bike.frames().size();
        const int level = bike.resistance();
        driver->changeResistance(20);
        QTRY_VERIFY(log.contains("writing resistance 15"));
        QVERIFY(!driver->requestedResistance);
        QTest::qWait(300);
        QVERIFY(onlyPolls(bike.frames().mid(frames)));
        QCOMPARE(bike.resistance(), level);
        bike.pressResistanceUp();
        bike.settle();
        QCOMPARE(bike.resistance(), level + 1);
        QCOMPARE(int(driver->currentResistance()), 0); // the bike does not report it
    }

    void trainingApplicationThroughPaceRelay()
    {
        simechelonbike bike;
        bike.pedal(60);
        bike.settle();
        logcapture log;
        bluetooth manager(true, bike.name());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        QPointer<echelonconnectsport> driver = driverOf(manager);
        QTRY_COMPARE(int(driver->currentCadence()), 60);

        quietapp app(air);
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 5000);
        QCOMPARE(app.foundProfile(), simtrainingapp::BikeProfile);
        QTRY_COMPARE_WITH_TIMEOUT(app.lastBike.cadence, 60.0, 3000);
        QCOMPARE(app.lastBike.speed, 22.5);
        QCOMPARE(app.lastBike.power, 13);
        QCOMPARE(app.lastBike.resistance, 0);

        // Level 20 from the application: the driver logs the 15 the bike would take, and sends
        // nothing.
        const int frames = bike.frames().size();
        QVERIFY(app.writeControlPoint(controlpoint::setTargetResistanceLevel(200)));
        QTRY_VERIFY(log.contains("writing resistance 15"));
        QTRY_COMPARE(app.responses.size(), 1);
        QCOMPARE(controlpoint::response(app.responses.first().requestOp, app.responses.first().result),
                 QByteArray::fromHex("800401"));
        QVERIFY(!driver->requestedResistance);
        QTest::qWait(300);
        QVERIFY(onlyPolls(bike.frames().mid(frames)));

        // The bike is lost and found again; the application stays on PaceRelay throughout.
        bike.dropLink();
        QTRY_VERIFY(driver.isNull());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        bike.pedal(90);
        bike.settle();
        QTRY_COMPARE_WITH_TIMEOUT(app.lastBike.cadence, 90.0, 5000);
        QCOMPARE(app.lastBike.power, int(echelonframes::watts(90, 0)));
        QCOMPARE(app.disconnections, 0);
        QCOMPARE(app.connections, 1);
        // Resistance requests keep reaching the new driver; one below the least level the bikes
        // have (-10 % gives -5) is held to it first.
        QVERIFY(app.writeControlPoint(controlpoint::indoorBikeSimulation(3)));
        QTRY_VERIFY(log.contains("writing resistance 8"));
        QVERIFY(app.writeControlPoint(controlpoint::indoorBikeSimulation(-10)));
        QTRY_VERIFY(log.contains("request resistance -5 below the machine's 1, held to 1"));
        QTRY_VERIFY(log.contains("writing resistance 1"));
        QVERIFY(!log.contains("writing resistance -"));
    }

    // The driver of a lost link may live on a while (its deletion is held by a wait): PaceRelay
    // must not publish its last values meanwhile, nor hand it the application's requests.
    void lostLinkDetachesFromPaceRelay()
    {
        simechelonbike bike;
        bike.pedal(60);
        bike.settle();
        logcapture log;
        bluetooth manager(true, bike.name());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        QPointer<echelonconnectsport> driver = driverOf(manager);
        QTRY_COMPARE(int(driver->currentCadence()), 60);
        quietapp app(air);
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app.lastBike.cadence, 60.0, 3000);
        auto *device = qobject_cast<virtualbike *>(driver->VirtualDevice());
        QVERIFY(device);
        QCOMPARE(device->attachedBike(), driver.data());

        ::bike *attachedAtLoss = driver;
        bool reported = false;
        // Ends with this function, whatever the driver's fate.
        QObject listener;
        connect(driver, &bluetoothdevice::disconnected, &listener, [&] {
            if (reported)
                return;
            reported = true;
            attachedAtLoss = device->attachedBike();
            driver->beginWait();
        });
        // Switched off, so that no next driver takes the bike meanwhile.
        bike.powerOff();
        QTRY_VERIFY(reported);
        QCOMPARE(attachedAtLoss, static_cast<::bike *>(nullptr));

        const QString idle = QStringLiteral("virtual bike no bike attached");
        QTRY_VERIFY_WITH_TIMEOUT(log.count(idle) >= 1, 3000);
        const int data = app.indoorBikeDataCount;
        QTRY_VERIFY_WITH_TIMEOUT(log.count(idle) >= 2, 3000);
        // A bike standing still, not the last cadence.
        QTRY_VERIFY_WITH_TIMEOUT(app.indoorBikeDataCount > data, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app.lastBike.cadence, 0.0, 5000);
        const int responses = app.responses.size();
        QVERIFY(app.writeControlPoint(controlpoint::setTargetResistanceLevel(80)));
        QTRY_COMPARE(app.responses.size(), responses + 1);
        QCOMPARE(int(app.responses.last().result), int(controlpoint::OperationFailed));
        QVERIFY(driver);
        QVERIFY(!driver->requestedResistance);

        driver->endWait();
        QTRY_VERIFY(driver.isNull());
        // The bike back on: its new driver feeds the same PaceRelay.
        bike.pedal(90);
        bike.settle();
        bike.powerOn();
        QTRY_VERIFY_WITH_TIMEOUT(driverOf(manager) && driverOf(manager)->initDone, 5000);
        QCOMPARE(device->attachedBike(), static_cast<::bike *>(driverOf(manager)));
        QTRY_COMPARE_WITH_TIMEOUT(app.lastBike.cadence, 90.0, 3000);
        QCOMPARE(app.disconnections, 0);
    }

    void faultsOnTheLink()
    {
        simechelonbike bike;
        bike.pedal(80);
        bike.settle();
        logcapture log;
        bluetooth manager(true, bike.name());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        QPointer<echelonconnectsport> first = driverOf(manager);
        QTRY_COMPARE(int(first->currentCadence()), 80);
        QObject *virtualDevice = first->VirtualDevice();
        QVERIFY(qobject_cast<virtualbike *>(virtualDevice));

        bike.sendGarbage(12);
        bike.sendGarbage(14);
        // Silence starts before the cadence changes, so the driver cannot learn of the 50 and has
        // to keep its last value, 80.
        bike.setSilent(true);
        bike.pedal(50);
        bike.settle();
        QTest::qWait(500);
        QCOMPARE(int(first->currentCadence()), 80);
        bike.setSilent(false);
        QTRY_COMPARE(int(first->currentCadence()), 50);

        // The link drops: a new driver, the same virtual bike, polls counting on.
        const double revs = first->currentCrankRevolutions();
        bike.dropLink();
        QTRY_VERIFY(first.isNull());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        echelonconnectsport *second = driverOf(manager);
        QCOMPARE(second->VirtualDevice(), virtualDevice);
        QCOMPARE(qobject_cast<virtualbike *>(virtualDevice)->attachedBike(), second);
        QTRY_COMPARE(int(second->currentCadence()), 50);
        // A driver that counted from zero would start below revs; the comparison needs the total
        // to be carried over.
        QTRY_VERIFY(second->currentCrankRevolutions() > revs); // the count goes on across the drop
        QCOMPARE(bike.counterSkips(), 0);

        QPointer<echelonconnectsport> third = second;
        // The driver's own next write triggers this drop, so the loss strikes in the middle of a
        // write and not between two.
        bike.dropLinkOnNextWrite();
        QTRY_VERIFY(third.isNull());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        QCOMPARE(driverOf(manager)->VirtualDevice(), virtualDevice);
        QTRY_COMPARE(int(driverOf(manager)->currentCadence()), 50);
        // One connection at the start and one after each of the two drops.
        QCOMPARE(bike.connections(), 3);
    }
};

QTEST_GUILESS_MAIN(tst_simechelonbike)
#include "tst_simechelonbike.moc"
