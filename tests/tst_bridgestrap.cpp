// A heart-rate strap beside the machine, end to end on the simulated air: the simulated Echelon
// bike (which reports no heart rate) and a simulated strap, the real manager, driver, strap link
// and PaceRelay, and the simulated training application that decodes the Indoor Bike Data.
#include "bluetooth.h"
#include "bridgebench.h"
#include "echelonconnectsport.h"
#include "heartmeasurement.h"
#include "heartstrap.h"
#include "quietapp.h"
#include "simdomyostreadmill.h"
#include "simechelonbike.h"
#include "simheartstrap.h"
#include "simradio.h"
#include "simtrainingapp.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {
// The bike with its rider, the manager following the strap, and the application riding PaceRelay.
struct strapride
{
    strapride(simradio *air, const QString &wanted, bool noHeartService = true)
        : manager(true, QString(), false, noHeartService), app(air)
    {
        bike.pedal(70);
        manager.setScanSpacing(200, 1000);
        manager.followHeartStrap(wanted);
    }

    // Connected, and the application decodes the bike's data.
    bool riding()
    {
        return QTest::qWaitFor([this] { return app.isReady() && app.indoorBikeDataCount > 0; }, 10000);
    }
    echelonconnectsport *driver() { return qobject_cast<echelonconnectsport *>(manager.device()); }

    simechelonbike bike;
    bluetooth manager;
    quietapp app;
};
} // namespace

class tst_bridgestrap : public QObject, bridgebench
{
    Q_OBJECT
    int scanDuration = 0;

private slots:
    void initTestCase()
    {
        QVERIFY(openBench());
        scanDuration = air->scanDuration();
    }
    void init() { capture->clear(); }
    void cleanup() { air->setScanDuration(scanDuration); }

    // Before the strap is there the application decodes the bike's 0; once it reports, its value,
    // everywhere the device model's heart rate goes, PaceRelay's Heart Rate service included.
    void strapValueReachesTheApplication_data()
    {
        QTest::addColumn<bool>("heartService");
        QTest::newRow("Indoor Bike Data") << false;
        QTest::newRow("and the Heart Rate service") << true;
    }

    void strapValueReachesTheApplication()
    {
        QFETCH(bool, heartService);
        strapride ride(air, QStringLiteral("any"), !heartService);
        QVERIFY(ride.riding());
        QTRY_VERIFY(ride.app.indoorBikeDataCount >= 2);
        QCOMPARE(ride.app.lastBike.heart, 0);
        QVERIFY(!capture->contains("heart rate source"));

        simheartstrap strap;
        strap.holdBpm(137);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastBike.heart, 137, 10000);
        QVERIFY(capture->contains("heart strap found: " + strap.name()));
        QCOMPARE(capture->count("heart rate source: strap"), 1);
        QCOMPARE(int(ride.driver()->currentHeart()), 137);
        if (heartService)
            QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastHeart.heart, 137, 3000);
        else
            QCOMPARE(ride.app.heartRateCount, 0);
        // The machine's own value is untouched: it is only outvoted.
        QCOMPARE(int(ride.driver()->heartBpm), 0);

        // A 16-bit value, as some straps send it, and a rise and fall.
        strap.setSixteenBit(true);
        strap.holdBpm(151);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastBike.heart, 151, 5000);
        strap.holdBpm(118);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastBike.heart, 118, 5000);
        QCOMPARE(capture->count("heart rate source: strap"), 1);
        QCOMPARE(ride.app.disconnections, 0);
        QCOMPARE(ride.bike.connections(), 1);
    }

    // The strap drops its link and stays away: after 5 s without a value the machine's is used
    // again; when it is back, its value is. The machine and PaceRelay never notice.
    void strapDropsAndReturns()
    {
        simheartstrap strap;
        strap.holdBpm(142);
        strapride ride(air, strap.name().left(6));
        QVERIFY(ride.riding());
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastBike.heart, 142, 10000);

        strap.setReadvertiseDelay(8000);
        QElapsedTimer away;
        away.start();
        strap.dropLink();
        QTRY_VERIFY(capture->contains("heart strap lost, looking for it again"));
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("heart rate source: machine, the strap has been silent for 5 s"),
                                 10000);
        QVERIFY(away.elapsed() >= 4000);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastBike.heart, 0, 3000);

        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastBike.heart, 142, 15000);
        QCOMPARE(capture->count("heart rate source: strap"), 2);
        QCOMPARE(strap.connections(), 2);
        QCOMPARE(ride.bike.connections(), 1);
        QCOMPARE(ride.bike.linkLosses(), 0);
        QCOMPARE(ride.app.disconnections, 0);
    }

    // Off the chest the strap goes on notifying, saying so: its value is not used, at once; a
    // silent strap is left after 5 s. Back on, or talking again, it wins again.
    void strapLosesContactOrFallsSilent_data()
    {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("line");
        QTest::newRow("no contact") << false << "heart rate source: machine, the strap has no contact";
        QTest::newRow("silent") << true << "heart rate source: machine, the strap has been silent for 5 s";
    }

    void strapLosesContactOrFallsSilent()
    {
        QFETCH(bool, silent);
        QFETCH(QString, line);
        simheartstrap strap;
        strap.holdBpm(128);
        strapride ride(air, strap.address().toString());
        QVERIFY(ride.riding());
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastBike.heart, 128, 10000);

        QElapsedTimer off;
        off.start();
        const int sent = strap.measurementsSent();
        if (silent)
            strap.setSilent(true);
        else
            strap.setContact(false);
        QTRY_COMPARE_WITH_TIMEOUT(ride.driver()->currentHeart(), uint8_t(0), 10000);
        QVERIFY(capture->contains(line));
        if (silent)
            QVERIFY(off.elapsed() >= 4000);
        else
            QVERIFY(strap.measurementsSent() > sent);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastBike.heart, 0, 3000);

        strap.setSilent(false);
        strap.setContact(true);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastBike.heart, 128, 5000);
        QCOMPARE(capture->count("heart rate source: strap"), 2);
        QCOMPARE(strap.connections(), 1);
    }

    // The bike drops its link: the next driver shows the strap's value from its first second, and
    // the strap's link was never touched.
    void machineDropsWhileStrapStays()
    {
        simheartstrap strap;
        strap.holdBpm(133);
        strapride ride(air, QStringLiteral("any"));
        QVERIFY(ride.riding());
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastBike.heart, 133, 10000);
        QPointer<echelonconnectsport> first = ride.driver();

        ride.bike.dropLink();
        QTRY_VERIFY(first.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(ride.driver() && ride.driver() != first, 10000);
        QCOMPARE(int(ride.driver()->currentHeart()), 133);
        QTRY_COMPARE_WITH_TIMEOUT(ride.bike.connections(), 2, 10000);
        const int before = ride.app.indoorBikeDataCount;
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.indoorBikeDataCount >= before + 2, 6000);
        QCOMPARE(ride.app.lastBike.heart, 133);
        QCOMPARE(strap.connections(), 1);
        QCOMPARE(strap.linkLosses(), 0);
        QVERIFY(!capture->contains("heart strap lost, looking for it again"));
        QCOMPARE(capture->count("heart rate source: strap"), 1);
    }

    // "any" never takes PaceRelay, which advertises the Heart Rate service too, nor the machine;
    // the strap that never comes slows neither the machine's discovery nor PaceRelay.
    void anyTakesNoBridgeNorMachine()
    {
        // Short scans: many of them see PaceRelay.
        air->setScanDuration(300);
        simdomyostreadmill treadmill;
        bluetooth manager(true, QString());
        manager.setScanSpacing(200, 1000);
        manager.followHeartStrap(QStringLiteral("any"));
        QSignalSpy created(&manager, &bluetooth::deviceConnected);
        quietapp app(air);
        QVERIFY(created.wait(3000));
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 5000);
        QVERIFY(app.peer.serviceUuids().contains(QBluetoothUuid(QBluetoothUuid::HeartRate)));
        // Several of the strap's scans see PaceRelay and the treadmill, and take neither.
        const int attempts = capture->count("heart strap scanning starts, attempt");
        QTRY_VERIFY_WITH_TIMEOUT(capture->count("heart strap scanning starts, attempt") >= attempts + 3, 10000);
        QVERIFY(!manager.strap()->linked());
        QVERIFY(!capture->contains("heart strap found"));
        QCOMPARE(treadmill.connections(), 1);
        QCOMPARE(app.disconnections, 0);
    }

    void matching_data()
    {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("heartService");
        QTest::addColumn<bool>("matches");
        const QString a = "C4:10:AA:00:00:01";
        const auto row = [](const char *tag, const QString &wanted, const QString &name, const QString &address,
                            bool heartService, bool matches) {
            QTest::newRow(tag) << wanted << name << address << heartService << matches;
        };
        row("any, a strap", "any", "Polar H10 1A2B", a, true, true);
        row("any, no heart service", "any", "Polar H10 1A2B", a, false, false);
        row("any, PaceRelay", "any", "PaceRelay", a, true, false);
        row("any, a machine's name", "any", "Domyos-TC", a, true, false);
        row("any, the machine's address", "any", "HRM", "02:00:00:00:00:10", true, false);
        row("name start, any case", "polar", "Polar H10 1A2B", a, false, true);
        row("name, another", "Wahoo", "Polar H10 1A2B", a, true, false);
        row("name, PaceRelay", "Pace", "PaceRelay", a, true, false);
        row("name, a machine's name", "ECH", "ECH-SPORT-0042", a, true, false);
        row("address", "c4:10:aa:00:00:01", "", a, false, true);
        row("address, another", "C4:10:AA:00:00:02", "Polar H10", a, true, false);
        row("address, a machine's name", a, "TOORX-0042", a, true, false);
    }

    void matching()
    {
        QFETCH(QString, wanted);
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(bool, heartService);
        QFETCH(bool, matches);
        QBluetoothDeviceInfo info(QBluetoothAddress(address), name, 0);
        if (heartService)
            info.setServiceUuids({QBluetoothUuid(QBluetoothUuid::HeartRate)});
        QCOMPARE(heartstrap::matches(wanted, info, QBluetoothAddress("02:00:00:00:00:10")), matches);
    }
};

QTEST_MAIN(tst_bridgestrap)
#include "tst_bridgestrap.moc"
