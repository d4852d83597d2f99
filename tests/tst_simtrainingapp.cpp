// The simulated training application rides its built-in sessions against the real virtual
// devices, as -simulate shows them to a user.
#include "airscope.h"
#include "bike.h"
#include "controlpoint.h"
#include "leperipheral.h"
#include "requestvalues.h"
#include "simcatalog.h"
#include "simftmsmachine.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualrig.h"
#include "virtualtreadmill.h"
#include "workplace.h"

#include <QSettings>
#include <QTest>

class tst_simtrainingapp : public QObject
{
    Q_OBJECT

    airscope air;
    QList<QObject *> owned;
    QList<leperipheral *> peripherals;

    QStringList answers(const simtrainingapp *app) const
    {
        QStringList result;
        for (const controlpoint::responseinfo &r : app->responses)
            result << QString::fromLatin1(controlpoint::response(r.requestOp, r.result).toHex(' '));
        return result;
    }

private slots:
    void initTestCase()
    {
        useOwnSettings(QStringLiteral("tst_simtrainingapp"));
        QSettings().remove(QStringLiteral("bike_cadence_sensor"));
    }

    void init() { air.renew(); }

    void cleanup()
    {
        qDeleteAll(owned);
        owned.clear();
        qDeleteAll(peripherals);
        peripherals.clear();
        air.reset();
    }

    void catalogHasTheTrainingApplication()
    {
        QVERIFY(simcatalog::names().contains(QStringLiteral("training-app")));
        QVERIFY(simcatalog::contains(QStringLiteral("training-app")));
    }

    void treadmillSession()
    {
        auto *machine = new treadmill;
        auto *device = new virtualtreadmill(machine, true);
        debuglines log(device);
        simtrainingapp *app = simcatalog::startTrainingApp(air, simtrainingapp::TreadmillSession);
        app->setSessionStepMs(50);
        owned << app << device << machine;
        peripherals << device->peripheral();

        QTRY_COMPARE_WITH_TIMEOUT(app->sessionStepsSent, 8, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(app->requestsConfirmed, 8, 2000);
        QVERIFY(machine->startRequested);
        QVERIFY(machine->stopRequested);
        QCOMPARE(machine->requestedSpeed, std::optional<double>(6.5));
        // The last incline target was -1 %, which the treadmill takes as 0.
        QCOMPARE(machine->requestedInclination, std::optional<double>(0.0));
        QCOMPARE(log.count("new requested speed 8"), 1);
        QCOMPARE(log.count("new requested incline 1.5"), 1);
        QCOMPARE(log.count("new requested speed 10"), 1);
        QCOMPARE(log.count("new requested incline 0"), 1);
    }

    void bikeSession()
    {
        auto *machine = new bike;
        auto *device = new virtualbike(machine, false, true, 4, 1);
        simtrainingapp *app = simcatalog::startTrainingApp(air, simtrainingapp::AutomaticSession);
        app->setSessionStepMs(50);
        owned << app << device << machine;
        peripherals << device->peripheral();

        QTRY_COMPARE_WITH_TIMEOUT(app->foundProfile(), simtrainingapp::BikeProfile, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app->responses.size(), 8, 10000);
        QCOMPARE(answers(app), (QStringList{"80 00 01", "80 01 01", "80 07 01", "80 11 01", "80 11 01", "80 11 01",
                                            "80 04 01", "80 11 01"}));
        // The session ends on a flat road: 0 % gives offset 4 + 1.
        QCOMPARE(machine->requestedResistance, std::optional<int8_t>(5));
    }

    void aTreadmillSessionOnABikeIsRefused()
    {
        auto *machine = new bike;
        auto *device = new virtualbike(machine, false, true, 4, 1);
        simtrainingapp *app = simcatalog::startTrainingApp(air, simtrainingapp::TreadmillSession);
        app->setSessionStepMs(50);
        owned << app << device << machine;
        peripherals << device->peripheral();

        QTRY_COMPARE_WITH_TIMEOUT(app->responses.size(), 8, 10000);
        QCOMPARE(answers(app), (QStringList{"80 00 01", "80 07 01", "80 02 02", "80 03 02", "80 02 02", "80 03 02",
                                            "80 02 02", "80 08 02"}));
        QVERIFY(!machine->requestedResistance);
    }

    // Rower Data and Cross Trainer Data, decoded and logged field by field, from a machine that
    // speaks the service itself.
    void decodesRowerAndCrossTrainerData_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("rate");
        QTest::newRow("rower") << int(simftmsmachine::Rower) << "simtrainingapp Rower Data: stroke rate 24"
                               << int(ftmsdata::StrokeRate);
        QTest::newRow("cross trainer") << int(simftmsmachine::CrossTrainer)
                                       << "simtrainingapp Cross Trainer Data: instantaneous speed"
                                       << int(ftmsdata::StepPerMinute);
    }
    void decodesRowerAndCrossTrainerData()
    {
        QFETCH(int, kind);
        QFETCH(QString, line);
        QFETCH(int, rate);
        auto *machine = new simftmsmachine(simftmsmachine::kind(kind));
        machine->setCadence(24);
        machine->settle();
        owned << machine;
        auto *app = new simtrainingapp(nullptr, air);
        app->setPeerAddress(machine->address());
        app->setAnyPeerName(true);
        app->setSession(simtrainingapp::NoSession);
        QStringList lines;
        connect(app, &simtrainingapp::debug, this, [&lines](const QString &l) { lines << l; });
        owned << app;
        app->start();
        QTRY_VERIFY_WITH_TIMEOUT(app->isReady(), 5000);
        QCOMPARE(app->foundProfile(),
                 kind == simftmsmachine::Rower ? simtrainingapp::RowerProfile : simtrainingapp::CrossTrainerProfile);
        const ftmsdata::values &last = kind == simftmsmachine::Rower ? app->lastRower : app->lastCrossTrainer;
        QTRY_VERIFY_WITH_TIMEOUT(last.has(ftmsdata::field(rate)), 5000);
        QCOMPARE(last.value(ftmsdata::field(rate)), 24.0);
        QVERIFY(last.value(ftmsdata::InstantaneousPower) > 0);
        QTRY_VERIFY(std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.startsWith(line); }));
        disconnect(app, &simtrainingapp::debug, this, nullptr);
    }

    void keepsLookingUntilPaceRelayAppears()
    {
        auto *app = new simtrainingapp(nullptr, air);
        app->setVerbose(false);
        owned << app;
        air->setScanDuration(200);
        app->start();
        QTest::qWait(600);
        QVERIFY(!app->isReady());
        auto *machine = new treadmill;
        auto *device = new virtualtreadmill(machine, false);
        owned << device << machine;
        peripherals << device->peripheral();
        QTRY_VERIFY_WITH_TIMEOUT(app->isReady(), 5000);
        QCOMPARE(app->connections, 1);
    }

    // Two bridges on one air: an application told an address waits for that PaceRelay, though
    // the other one is free.
    void ridesOnlyThePaceRelayItWasGiven()
    {
        // Each PaceRelay serves one application, so that the one taken is busy.
        bridgeoptions one;
        one.maxCentrals = 1;
        auto *firstMachine = new treadmill;
        auto *first = new virtualtreadmill(firstMachine, false, nullptr, one);
        auto *secondMachine = new treadmill;
        auto *second = new virtualtreadmill(secondMachine, false, nullptr, one);
        owned << first << firstMachine << second << secondMachine;
        peripherals << first->peripheral() << second->peripheral();
        air->setScanDuration(200);

        auto *taken = new simtrainingapp(nullptr, air);
        taken->setVerbose(false);
        taken->setAutoReconnect(false);
        owned << taken;
        taken->start();
        QTRY_VERIFY_WITH_TIMEOUT(taken->isReady(), 5000);
        const QBluetoothAddress busy = taken->peer.address();

        auto *waiting = new simtrainingapp(nullptr, air);
        waiting->setVerbose(false);
        waiting->setPeerAddress(busy);
        owned << waiting;
        waiting->start();
        QTest::qWait(800);
        QVERIFY(!waiting->isReady());
        QCOMPARE(waiting->connections, 0);

        taken->disconnectFromPeer();
        QTRY_VERIFY_WITH_TIMEOUT(waiting->isReady(), 5000);
        QCOMPARE(waiting->peer.address(), busy);
    }
};

QTEST_GUILESS_MAIN(tst_simtrainingapp)
#include "tst_simtrainingapp.moc"
