// The Bluetooth stack under the bridge comes and goes, end to end on the simulated air: the
// adapter unplugged, switched off, or bluetoothd restarted while a treadmill is bridged to a
// training application. The manager says where it stands, waits without scanning, and when the
// stack is back finds the machine again; PaceRelay comes back with the same database, the
// application rides it again, and the workout goes on as one, with the gap as a pause.
#include "bluetooth.h"
#include "bridgebench.h"
#include "bridgestatus.h"
#include "controlpoint.h"
#include "domyostreadmill.h"
#include "simdomyostreadmill.h"
#include "simlocalservice.h"
#include "simperipheral.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "virtualtreadmill.h"
#include "workoutrecorder.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
enum fault { AdapterGone, AdapterOff, StackRestart };
} // namespace
Q_DECLARE_METATYPE(fault)

class tst_bridgestack : public QObject, bridgebench
{
    Q_OBJECT

    static QList<QBluetoothUuid> servicesOf(const simperipheral *p)
    {
        QList<QBluetoothUuid> uuids;
        for (simlocalservice *s : p->database())
            uuids << s->serviceUuid();
        return uuids;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(openBench());
        air->setLatency(1);
    }

    void cleanup()
    {
        air->setAdapterPresent(true);
        air->setAdapterPowered(true);
        QTRY_VERIFY(!air->stackAway());
    }

    void startsWhenAnAdapterComes()
    {
        const QList<QBluetoothHostInfo> adapters = air->localAdapters();
        air->setAdapters({});
        simdomyostreadmill machine;
        capture->clear();
        bluetooth manager(true, machine.name(), false, true, 20);
        QList<int> states;
        connect(&manager, &bluetooth::stateChanged, this, [&](bluetooth::bridgestate s) { states << int(s); });
        QCOMPARE(manager.state(), bluetooth::AdapterMissing);
        QTRY_VERIFY(capture->contains("status: waiting for a Bluetooth adapter"));
        QTest::qWait(300);
        QVERIFY(!manager.device());
        QVERIFY(!capture->contains("BTLE scanning starts"));
        const QStringList lines = capture->lines();
        QVERIFY(!lines.isEmpty() && lines.first().contains("no bluetooth dongle found!"));
        QCOMPARE(lines.filter("waiting for a Bluetooth adapter").size(), 1);

        air->setAdapters(adapters);
        QTRY_COMPARE_WITH_TIMEOUT(manager.state(), bluetooth::Connected, 10000);
        QVERIFY(machine.isConnected());
        QCOMPARE(states, QList<int>({bluetooth::Searching, bluetooth::Connected}));
        QVERIFY(capture->contains("status: searching for the machine"));
        QVERIFY(capture->contains("status: connected to the machine"));
    }

    void comesBack_data()
    {
        QTest::addColumn<fault>("kind");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("line");
        // What the status page and the broker say meanwhile.
        QTest::addColumn<QString>("shown");
        QTest::newRow("adapter-gone") << AdapterGone << int(bluetooth::AdapterMissing)
                                      << "status: waiting for a Bluetooth adapter" << "adapter_missing";
        QTest::newRow("adapter-off") << AdapterOff << int(bluetooth::AdapterOff) << "status: Bluetooth adapter off"
                                     << "adapter_off";
        QTest::newRow("stack-restart") << StackRestart << int(bluetooth::StackRestarting)
                                       << "status: Bluetooth stack restarting" << "stack_restarting";
    }

    void comesBack()
    {
        QFETCH(fault, kind);
        QFETCH(int, state);
        QFETCH(QString, line);
        QFETCH(QString, shown);

        simdomyostreadmill machine;
        simmachine::rates fast;
        fast.speed = 200;
        machine.setRates(fast);
        QTemporaryDir workouts;
        bluetooth manager(true, machine.name(), false, true, 20);
        manager.setScanSpacing(200, 400);
        manager.recordWorkouts(workouts.path());
        workoutrecorder *recorder = manager.recorder();
        QSignalSpy written(recorder, &workoutrecorder::written);
        bridgestatus status(&manager, [] { return nullptr; });
        simtrainingapp app(nullptr, air);
        app.setVerbose(false);
        app.start();
        auto driver = [&] { return qobject_cast<domyostreadmill *>(manager.device()); };
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 10000);
        QTRY_VERIFY(driver() && driver()->VirtualDevice());
        QTRY_COMPARE(manager.state(), bluetooth::Connected);
        QPointer<virtualtreadmill> relay = qobject_cast<virtualtreadmill *>(driver()->VirtualDevice());
        QVERIFY(relay);
        QPointer<leperipheral> peripheral = relay->peripheral();
        const auto *sim = qobject_cast<simperipheral *>(peripheral.data());
        QVERIFY(sim);
        const QList<QBluetoothUuid> database = servicesOf(sim);
        QVERIFY(!database.isEmpty());

        QVERIFY(app.writeControlPoint(controlpoint::startOrResume()));
        QTRY_VERIFY(capture->contains("starting..."));
        QVERIFY(app.writeControlPoint(controlpoint::setTargetSpeed(10)));
        QTRY_COMPARE_WITH_TIMEOUT(driver()->currentSpeed(), 10.0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->current().samples.size() >= 3, 10000);

        capture->clear();
        const int linksBefore = app.connections;
        if (kind == AdapterGone)
            air->setAdapterPresent(false);
        else if (kind == AdapterOff)
            air->setAdapterPowered(false);
        else
            air->restartStack(3500);
        QTRY_COMPARE(int(manager.state()), state);
        QCOMPARE(status.latest().state, shown);
        QTRY_VERIFY(!driver());
        QTRY_VERIFY(!machine.isConnected());
        QTRY_VERIFY(!app.isReady());
        const int beforeGap = recorder->current().samples.size();
        // Nothing is scanned or connected while the stack is away.
        QTest::qWait(2500);
        QVERIFY(!capture->contains("BTLE scanning starts"));
        QVERIFY(!driver());
        QVERIFY(recorder->recording());
        QCOMPARE(recorder->current().samples.size(), beforeGap);
        if (kind == AdapterGone)
            air->setAdapterPresent(true);
        else if (kind == AdapterOff)
            air->setAdapterPowered(true);

        QTRY_COMPARE_WITH_TIMEOUT(manager.state(), bluetooth::Connected, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(driver() && driver()->currentSpeed() == 10.0, 15000);
        QTRY_COMPARE(status.latest().state, QString("connected"));
        // The same PaceRelay, with the same database, ridden again by the application.
        QVERIFY(relay && peripheral && relay->peripheral() == peripheral);
        QCOMPARE(servicesOf(sim), database);
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady() && app.connections == linksBefore + 1, 15000);
        const int data = app.treadmillDataCount;
        QTRY_VERIFY_WITH_TIMEOUT(app.treadmillDataCount > data + 1, 10000);
        const QStringList lines = capture->lines();
        QCOMPARE(lines.filter(line).size(), 1);
        QCOMPARE(lines.filter("status: searching for the machine").size(), 1);
        QCOMPARE(lines.filter("status: connected to the machine").size(), 1);

        // One workout, the gap a pause in it.
        QTRY_VERIFY_WITH_TIMEOUT(recorder->current().samples.size() >= beforeGap + 3, 10000);
        bool paused = false;
        for (int i = 1; i < recorder->current().samples.size(); ++i)
            paused = paused || recorder->current().resumesAt(i);
        QVERIFY(paused);
        QVERIFY(app.writeControlPoint(controlpoint::stopOrPause(1)));
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 10000);
        QCOMPARE(QDir(workouts.path()).entryList({"*.fit"}).size(), 1);
    }
};

QTEST_MAIN(tst_bridgestack)
#include "tst_bridgestack.moc"
