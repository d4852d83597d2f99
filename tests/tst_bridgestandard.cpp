// Standard machines end to end on the simulated air: each simulated FTMS machine or cycling
// sensor of the catalogue, the real manager (which tells it by its service), its real driver, the
// real PaceRelay with the complete profile and a training application riding it. Values reach
// PaceRelay and the application; the application's requests reach the machine and are answered;
// what the machine's features do not offer is refused with the standard result. And the
// bridge never takes a PaceRelay, its own or another bridge's, for a machine. (Its own
// executable: PaceRelay lives for the process.)
#include "bluetooth.h"
#include "bridgebench.h"
#include "controlpoint.h"
#include "cyclingsensor.h"
#include "fitnessprofile.h"
#include "ftmsbike.h"
#include "ftmsclient.h"
#include "ftmsfeature.h"
#include "ftmstreadmill.h"
#include "quietapp.h"
#include "simcatalog.h"
#include "simcyclingsensor.h"
#include "simftmsmachine.h"
#include "simradio.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// A machine that advertises the Fitness Machine Service under another name, with PaceRelay's
// marker: another bridge.
class markedbridge : public simftmsmachine
{
public:
    markedbridge() : simftmsmachine(simftmsmachine::Bike, QStringLiteral("Gym-Bridge"))
    {
        // The base advertised while it was being made, without the marker of this class.
        powerOff();
        powerOn();
    }

protected:
    QLowEnergyAdvertisingData advertisingData() const override
    {
        QLowEnergyAdvertisingData a = simftmsmachine::advertisingData();
        a.setManufacturerData(fitnessprofile::RelayMarkerCompany, fitnessprofile::relayMarker());
        return a;
    }
};

struct standardride
{
    explicit standardride(simradio *air, const QString &entry, const bridgeoptions &options)
        : machine(simcatalog::find(entry)->make(simcatalog::setup())), manager(true, QString()),
          created(&manager, &bluetooth::deviceConnected), app(air)
    {
        manager.setOptions(options);
    }
    std::unique_ptr<QObject> machine;
    bluetooth manager;
    QSignalSpy created;
    quietapp app;
};
} // namespace

class tst_bridgestandard : public QObject, bridgebench
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(openBench()); }

    // The values of each machine reach the driver and the application.
    void valuesReachTheApplication_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("driverClass");
        QTest::addColumn<bool>("bike");
        QTest::newRow("FTMS treadmill") << "ftms-treadmill"
                                        << "ftmstreadmill" << false;
        QTest::newRow("FTMS bike") << "ftms-bike"
                                   << "ftmsbike" << true;
        QTest::newRow("FTMS rower") << "ftms-rower"
                                    << "ftmsbike" << true;
        QTest::newRow("FTMS cross trainer") << "ftms-crosstrainer"
                                            << "ftmsbike" << true;
        QTest::newRow("power sensor") << "power-sensor"
                                      << "cyclingsensor" << true;
        QTest::newRow("cadence sensor") << "cadence-sensor"
                                        << "cyclingsensor" << true;
    }
    void valuesReachTheApplication()
    {
        QFETCH(QString, entry);
        QFETCH(QString, driverClass);
        QFETCH(bool, bike);
        standardride ride(air, entry, complete());
        QTRY_VERIFY_WITH_TIMEOUT(ride.manager.device(), 8000);
        QCOMPARE(QString::fromLatin1(ride.manager.device()->metaObject()->className()), driverClass);
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.isReady(), 8000);
        auto *sim = qobject_cast<simmachine *>(ride.machine.get());
        QVERIFY(sim);
        if (bike) {
            // The rider's cadence, once the flywheel has come up to it.
            QTRY_VERIFY_WITH_TIMEOUT(qAbs(ride.app.lastBike.cadence - sim->targetCadence()) <= 2, 8000);
            QTRY_VERIFY_WITH_TIMEOUT(ride.app.lastBike.speed > 0, 8000);
            if (entry != QLatin1String("cadence-sensor"))
                QTRY_VERIFY_WITH_TIMEOUT(ride.app.lastBike.power > 0, 8000);
        } else {
            // The belt stands until asked: the application starts it.
            QCOMPARE(ask(ride.app, controlpoint::requestControl()), QByteArray::fromHex("800001"));
            QCOMPARE(ask(ride.app, controlpoint::startOrResume()), QByteArray::fromHex("800701"));
            QTRY_VERIFY_WITH_TIMEOUT(ride.app.lastTreadmill.speed > 0, 8000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.lastBike.hasHeart || ride.app.lastTreadmill.hasHeart ||
                                     entry.endsWith(QLatin1String("sensor")),
                                 8000);
    }

    // Each request the machine's features offer goes from the application through PaceRelay and
    // the driver to the machine, which answers it; one they do not offer is refused by the machine
    // with Op Code Not Supported and changes nothing.
    void requestsReachTheMachine_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<quint32>("targets");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("machineAnswer");
        const quint32 treadmillAll = ftmsfeature::SpeedTarget | ftmsfeature::InclinationTarget;
        const quint32 bikeAll = ftmsfeature::ResistanceTarget | ftmsfeature::IndoorBikeSimulation;
        QTest::newRow("treadmill speed") << "ftms-treadmill" << treadmillAll << controlpoint::setTargetSpeed(8)
                                         << QByteArray::fromHex("800201");
        QTest::newRow("treadmill inclination")
            << "ftms-treadmill" << treadmillAll << controlpoint::setTargetInclination(2)
            << QByteArray::fromHex("800301");
        QTest::newRow("treadmill without inclination")
            << "ftms-treadmill" << quint32(ftmsfeature::SpeedTarget) << controlpoint::setTargetInclination(2)
            << QByteArray::fromHex("800302");
        QTest::newRow("bike without simulation's resistance")
            << "ftms-bike" << quint32(ftmsfeature::PowerTarget) << controlpoint::indoorBikeSimulation(4)
            << QByteArray::fromHex("801102");
        QTest::newRow("bike resistance") << "ftms-bike" << bikeAll << controlpoint::setTargetResistanceLevel(80)
                                         << QByteArray::fromHex("800401");
        QTest::newRow("bike simulation") << "ftms-bike" << bikeAll << controlpoint::indoorBikeSimulation(4)
                                         << QByteArray::fromHex("800401");
        QTest::newRow("bike without resistance")
            << "ftms-bike" << quint32(ftmsfeature::PowerTarget) << controlpoint::setTargetResistanceLevel(80)
            << QByteArray::fromHex("800402");
        QTest::newRow("rower resistance")
            << "ftms-rower" << quint32(ftmsfeature::ResistanceTarget) << controlpoint::setTargetResistanceLevel(120)
            << QByteArray::fromHex("800401");
        QTest::newRow("cross trainer resistance")
            << "ftms-crosstrainer" << quint32(ftmsfeature::ResistanceTarget | ftmsfeature::InclinationTarget)
            << controlpoint::setTargetResistanceLevel(30) << QByteArray::fromHex("800401");
    }
    void requestsReachTheMachine()
    {
        QFETCH(QString, entry);
        QFETCH(quint32, targets);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, machineAnswer);
        standardride ride(air, entry, complete());
        auto *machine = qobject_cast<simftmsmachine *>(ride.machine.get());
        QVERIFY(machine);
        // Before the first link: the Feature is published from it.
        machine->setTargets(targets);
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.isReady(), 8000);
        QCOMPARE(ask(ride.app, controlpoint::requestControl()), QByteArray::fromHex("800001"));
        const int resistanceBefore = machine->targetResistance();
        const double inclineBefore = machine->targetIncline();
        capture->clear();
        const quint8 op = quint8(request.at(0));
        const bool refused = quint8(machineAnswer.at(2)) != ftmsfeature::Success;
        if (refused) {
            // PaceRelay knows the machine's features: the application gets the standard result, and
            // nothing goes to the machine.
            QCOMPARE(ask(ride.app, request), machineAnswer);
            QVERIFY(capture->contains(QStringLiteral("the machine does not take ") + controlpoint::opcodeName(op)));
            QTest::qWait(1500);
            for (const QByteArray &a : machine->answers())
                QVERIFY2(!a.startsWith(request.left(1).toHex()), a.constData());
            QCOMPARE(machine->targetResistance(), resistanceBefore);
            QCOMPARE(machine->targetIncline(), inclineBefore);
            return;
        }
        // PaceRelay takes the request; the driver asks for control and carries it to the machine,
        // which answers it.
        QCOMPARE(ask(ride.app, request), QByteArray::fromHex("80") + request.left(1) + QByteArray::fromHex("01"));
        QTRY_VERIFY_WITH_TIMEOUT(machine->answers().size() >= 2, 5000);
        QCOMPARE(machine->answers().first(), QByteArray("00 -> 80 00 01"));
        const QByteArray last = machine->answers().last();
        QVERIFY2(last.endsWith(machineAnswer.toHex(' ')), last.constData());
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains(QStringLiteral("ftms answer to ") +
                                                   controlpoint::opcodeName(quint8(machineAnswer.at(1))) +
                                                   QStringLiteral(": success")),
                                 3000);
        if (op == controlpoint::SetTargetSpeed) {
            QCOMPARE(machine->targetSpeed(), 8.0);
            QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastTreadmill.speed, 8.0, 10000);
        } else if (op == controlpoint::SetTargetInclination) {
            QCOMPARE(machine->targetIncline(), 2.0);
            QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastTreadmill.inclination, 2.0, 10000);
        } else if (op == controlpoint::SetTargetResistanceLevel) {
            QCOMPARE(machine->targetResistance(), int(quint8(request.at(1))) / 10);
            QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastBike.resistance, machine->targetResistance(), 10000);
        } else {
            QVERIFY(machine->targetResistance() != resistanceBefore);
        }
    }

    // The machine's own refusal, of a request the bridge has no feature to check against: a
    // level outside its range reaches it and comes back as Invalid Parameter.
    void machineRefusalLogged()
    {
        standardride ride(air, QStringLiteral("ftms-bike"), complete());
        auto *machine = qobject_cast<simftmsmachine *>(ride.machine.get());
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.isReady(), 8000);
        auto *driver = qobject_cast<ftmsbike *>(ride.manager.device());
        QVERIFY(driver);
        capture->clear();
        // The machine's range is read; past it, the driver holds the level to it, so the request
        // is written straight to the client here, as a machine that lies about its range would get.
        driver->client()->request(controlpoint::setTargetResistanceLevel(250), QStringLiteral("past the range"));
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("ftms answer to Set Target Resistance Level: invalid parameter"),
                                 5000);
        QCOMPARE(machine->answers().last(), QByteArray("04 fa -> 80 04 03"));
    }

    // Start and stop reach the machine; the console takes control back, and the next request asks
    // for it again.
    void startStopAndControlTakenBack()
    {
        standardride ride(air, QStringLiteral("ftms-bike"), complete());
        auto *machine = qobject_cast<simftmsmachine *>(ride.machine.get());
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.isReady(), 8000);
        QCOMPARE(ask(ride.app, controlpoint::requestControl()), QByteArray::fromHex("800001"));
        QCOMPARE(ask(ride.app, controlpoint::startOrResume()), QByteArray::fromHex("800701"));
        QTRY_VERIFY_WITH_TIMEOUT(machine->isRunning(), 5000);
        capture->clear();
        machine->takeControlBack();
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("ftms machine status: control permission lost"), 3000);
        QTRY_VERIFY(!qobject_cast<ftmsbike *>(ride.manager.device())->client()->inControl());
        QCOMPARE(ask(ride.app, controlpoint::setTargetResistanceLevel(70)), QByteArray::fromHex("800401"));
        QTRY_COMPARE_WITH_TIMEOUT(machine->targetResistance(), 7, 5000);
        QVERIFY(machine->controlGranted());
        QCOMPARE(ask(ride.app, controlpoint::stopOrPause(1)), QByteArray::fromHex("800801"));
        QTRY_VERIFY_WITH_TIMEOUT(!machine->isRunning(), 5000);
    }

    // The sensors take no target: PaceRelay refuses one with the standard result, and nothing is
    // written to the sensor. Start and stop are still the bridge's own.
    void sensorsTakeNoCommand()
    {
        standardride ride(air, QStringLiteral("power-sensor"), complete());
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.isReady(), 8000);
        QCOMPARE(ask(ride.app, controlpoint::requestControl()), QByteArray::fromHex("800001"));
        QCOMPARE(ask(ride.app, controlpoint::setTargetResistanceLevel(80)), QByteArray::fromHex("800402"));
        QCOMPARE(ask(ride.app, controlpoint::indoorBikeSimulation(3)), QByteArray::fromHex("801102"));
        QCOMPARE(ask(ride.app, controlpoint::startOrResume()), QByteArray::fromHex("800701"));
        QTest::qWait(500);
        QVERIFY(qobject_cast<simmachine *>(ride.machine.get())->writes().isEmpty());
    }

    // A sensor and an FTMS bike in range: the bike wins, though the sensor was found first, and
    // the log names the one left.
    void fitnessMachineWinsOverSensor()
    {
        simcyclingsensor sensor(simcyclingsensor::Power);
        simftmsmachine bike(simftmsmachine::Bike);
        capture->clear();
        bluetooth manager(true, QString());
        manager.setOptions(complete());
        QTRY_VERIFY_WITH_TIMEOUT(manager.device(), 10000);
        QCOMPARE(QString::fromLatin1(manager.device()->metaObject()->className()), QStringLiteral("ftmsbike"));
        QVERIFY(capture->contains(QStringLiteral("sensor ") + sensor.name()));
        QVERIFY(capture->contains(QStringLiteral("also in range: ") + sensor.name()));
        QTRY_VERIFY_WITH_TIMEOUT(manager.device()->connected(), 8000);
        QCOMPARE(sensor.connections(), 0);
    }

    // PaceRelay (the complete profile advertises the Fitness Machine Service) is on the air, and
    // so is another bridge, by its marker only: the manager sees both and takes neither, while
    // the machine it lost comes back and is taken again.
    void neverAPaceRelay()
    {
        standardride ride(air, QStringLiteral("ftms-bike"), complete());
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.isReady(), 8000);
        markedbridge other;
        auto *machine = qobject_cast<simmachine *>(ride.machine.get());
        capture->clear();
        machine->powerOff();
        QTRY_VERIFY_WITH_TIMEOUT(!ride.manager.device(), 8000);
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("Found new device: PaceRelay"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("Found new device: Gym-Bridge"), 10000);
        machine->powerOn();
        QTRY_VERIFY_WITH_TIMEOUT(ride.manager.device(), 15000);
        QVERIFY(!capture->contains("fitness machine PaceRelay"));
        QVERIFY(!capture->contains("fitness machine Gym-Bridge"));
        QCOMPARE(other.connections(), 0);
        QCOMPARE(ride.manager.device()->deviceInfo.name(), machine->name());
    }
};

QTEST_GUILESS_MAIN(tst_bridgestandard)
#include "tst_bridgestandard.moc"
