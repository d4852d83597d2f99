// A watch beside the training application, end to end on the simulated air: the simulated
// Domyos console, the real manager, driver and PaceRelay with Running Speed and Cadence (-rsc) or
// Cycling Power (-cps), an application on FTMS and a watch on the new service at the same time.
// The frames the watch receives are compared with frames worked out by hand from the standard's
// layout, the control points' answers with the standard's; only FTMS drives the machine, and both
// centrals count towards -max-centrals. (Its own executable: PaceRelay lives for the process.)
#include "bike.h"
#include "bluetooth.h"
#include "bridgebench.h"
#include "controlpoint.h"
#include "leperipheral.h"
#include "quietapp.h"
#include "relaydevice.h"
#include "simdomyosbike.h"
#include "simperipheral.h"
#include "simradio.h"
#include "simwatch.h"
#include "treadmillride.h"

#include <QSettings>
#include <QTest>

#include <cmath>

class tst_bridgewatch : public QObject, bridgebench
{
    Q_OBJECT

    static relaydevice *relayOf(bluetooth &manager)
    {
        return manager.device() ? qobject_cast<relaydevice *>(manager.device()->VirtualDevice()) : nullptr;
    }

    // Writes a request into a control point of the watch and waits for the indication it brings.
    static QByteArray ask(simwatch &watch, const QByteArray &request, bool running)
    {
        const int before = watch.answers.size();
        if (!(running ? watch.writeRscControlPoint(request) : watch.writeCpsControlPoint(request)))
            return QByteArrayLiteral("not written");
        if (!QTest::qWaitFor([&] { return watch.answers.size() > before; }, 5000))
            return QByteArrayLiteral("no answer");
        return watch.answers.at(before);
    }

    // A watch riding this relay only, ready within the time.
    static bool wear(simwatch &watch, relaydevice *relay)
    {
        watch.setVerbose(false);
        watch.setAutoReconnect(false);
        watch.setPeerAddress(relay->peripheral()->localAddress());
        watch.start();
        return QTest::qWaitFor([&] { return watch.isReady(); }, 8000);
    }

private slots:
    void initTestCase()
    {
        useOwnSettings(QStringLiteral("Kestrun-tests-bridgewatch"));
        QSettings().remove(QStringLiteral("bike_cadence_sensor"));
        QVERIFY(openBench());
    }

    // Each service is on by its option, its setting or the complete profile, and by nothing else.
    void servicesChosen_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("option");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("power");
        QTest::newRow("nothing") << QString() << false << false << false;
        QTest::newRow("-rsc") << QString() << true << true << false;
        QTest::newRow("running_speed_cadence") << "running_speed_cadence" << false << true << false;
        QTest::newRow("cycling_power") << "cycling_power" << false << false << true;
        QTest::newRow("full_ftms") << "full_ftms" << false << true << true;
    }
    void servicesChosen()
    {
        QFETCH(QString, setting);
        QFETCH(bool, option);
        QFETCH(bool, running);
        QFETCH(bool, power);
        bridgeoptions options;
        options.runningSpeed = option;
        if (!setting.isEmpty())
            QSettings().setValue(setting, true);
        QCOMPARE(relaydevice::runningSpeedService(options), running);
        QCOMPARE(relaydevice::cyclingPowerService(options), power);
        if (!setting.isEmpty())
            QSettings().remove(setting);
        options.cyclingPower = true;
        QVERIFY(relaydevice::cyclingPowerService(options));
    }

    void treadmillOnFtmsAndRunningSpeed()
    {
        bridgeoptions options;
        options.runningSpeed = true;
        options.maxCentrals = 2;
        treadmillride ride(air, beltRamps(100), options);
        QVERIFY(ride.up());
        relaydevice *relay = relayOf(ride.manager);
        QVERIFY(relay);
        simwatch watch(nullptr, air);
        QVERIFY(wear(watch, relay));
        // Both services on one database; the watch read what a foot pod says of itself: total
        // distance, and a location that is none of the runner's.
        QVERIFY(watch.servicesFound.contains(QBluetoothUuid(quint16(0x1826))));
        QVERIFY(watch.servicesFound.contains(QBluetoothUuid(quint16(0x1814))));
        QCOMPARE(watch.rscFeature.toHex(' '), QByteArray("02 00"));
        QCOMPARE(watch.rscLocation.toHex(' '), QByteArray("00"));
        // The two share -max-centrals: with both on, PaceRelay no longer advertises.
        auto *peripheral = qobject_cast<simperipheral *>(relay->peripheral());
        QVERIFY(peripheral);
        QTRY_COMPARE_WITH_TIMEOUT(peripheral->centrals().size(), 2, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!peripheral->isAdvertising(), 5000);

        // Standing: flags 02, speed 0, cadence 0 (no treadmill counts steps).
        QTRY_VERIFY_WITH_TIMEOUT(watch.rscCount >= 1, 5000);
        QCOMPARE(watch.lastRscBytes.left(4).toHex(' '), QByteArray("02 00 00 00"));

        // The application drives the belt; the watch sees it: 10 km/h = 711/256 m/s = 02c7.
        QVERIFY(ride.app.writeControlPoint(controlpoint::startOrResume()));
        QTRY_VERIFY_WITH_TIMEOUT(ride.driver()->currentSpeed() > 0, 5000);
        QVERIFY(ride.app.writeControlPoint(controlpoint::setTargetSpeed(10)));
        QTRY_VERIFY2_WITH_TIMEOUT(
            watch.lastRscBytes.left(4) == QByteArray::fromHex("02c70200"),
            watch.lastRscBytes.toHex(' ') + " at " + QByteArray::number(ride.driver()->currentSpeed()), 15000);
        QTRY_COMPARE_WITH_TIMEOUT(ride.app.lastTreadmill.speed, 10.0, 5000);
        QCOMPARE(watch.lastRscBytes.size(), 8);
        // The distance counts on from where PaceRelay first saw the belt, so never past the
        // console's.
        QTRY_VERIFY_WITH_TIMEOUT(watch.lastRsc.distance >= 3.0, 10000);
        QVERIFY(watch.lastRsc.distance <= ride.driver()->odometer() * 1000.0 + 0.1);

        // The SC Control Point's answers, on the air.
        struct exchange
        {
            const char *request;
            const char *answer;
        };
        const exchange table[] = {
            {"0110270000", "100101"}, // distance set to 1000.0 m: success
            {"011027", "100103"},     // its value cut: invalid parameter
            {"02", "100202"},         // calibration: op code not supported
            {"0301", "100302"},       // update location: not supported
            {"04", "100402"},         // supported locations: not supported
            {"7f", "107f02"},         // unknown
        };
        const int frames = watch.rscCount;
        const int answered = ride.app.responses.size();
        for (const exchange &e : table)
            QCOMPARE(ask(watch, QByteArray::fromHex(e.request), true).toHex(), QByteArray(e.answer));
        // The distance goes on from 1000.0 m.
        QTRY_VERIFY_WITH_TIMEOUT(watch.rscCount >= frames + 2, 5000);
        QVERIFY2(watch.lastRsc.distance >= 1000.0 && watch.lastRsc.distance < 1030.0,
                 qPrintable(QString::number(watch.lastRsc.distance)));
        // None of it reached the machine, nor the application.
        QCOMPARE(ride.machine.targetSpeed(), 10.0);
        QCOMPARE(ride.app.responses.size(), answered);
        QCOMPARE(ride.app.disconnections, 0);
        QCOMPARE(watch.disconnections, 0);
        // The application goes on receiving.
        const int data = ride.app.treadmillDataCount;
        QTRY_VERIFY_WITH_TIMEOUT(ride.app.treadmillDataCount >= data + 2, 5000);
    }

    void bikeOnFtmsAndCyclingPower_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<double>("scale");
        QTest::newRow("as the bike says") << QByteArray() << 0.0;
        QTest::newRow("-power-scale 1.5") << QByteArray() << 1.5;
        QTest::newRow("-power-table") << QByteArray("1 0.8\n11 1.8\n") << 0.0;
    }
    void bikeOnFtmsAndCyclingPower()
    {
        QFETCH(QByteArray, table);
        QFETCH(double, scale);
        bridgeoptions options;
        options.cyclingPower = true;
        if (scale > 0)
            options.power = powercorrection::scale(scale);
        if (!table.isEmpty()) {
            QString error;
            options.power = powercorrection::table(table, QStringLiteral("curve.txt"), &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        simdomyosbike machine;
        simmachine::rates fast;
        fast.cadence = 1000;
        fast.resistance = 100;
        machine.setRates(fast);
        machine.setCadence(90);
        machine.setTargetResistance(6);
        bluetooth manager(true, QString());
        manager.setOptions(options);
        quietapp app(air);
        QTRY_VERIFY_WITH_TIMEOUT(relayOf(manager), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 8000);
        simwatch watch(nullptr, air);
        QVERIFY(wear(watch, relayOf(manager)));
        QVERIFY(watch.servicesFound.contains(QBluetoothUuid(quint16(0x1826))));
        QVERIFY(watch.servicesFound.contains(QBluetoothUuid(quint16(0x1818))));
        QCOMPARE(watch.cpsFeature.toHex(' '), QByteArray("08 00 00 00"));
        QCOMPARE(watch.cpsLocation.toHex(' '), QByteArray("0d"));

        auto *b = qobject_cast<bike *>(manager.device());
        QVERIFY(b);
        QTRY_COMPARE_WITH_TIMEOUT(int(b->currentResistance()), 6, 8000);
        QTRY_VERIFY_WITH_TIMEOUT(b->watts() > 0, 8000);
        // At resistance 6 the table's factor is on the line from 0.8 at 1 to 1.8 at 11: 1.3.
        const double factor = scale > 0 ? scale : table.isEmpty() ? 1.0 : 1.3;
        const auto expected = [&] { return int(std::floor(b->watts() * factor + 0.5)); };
        // The watch and the application get the same power, corrected; the frame is the one
        // worked out by hand: flags 0020, the watts, the crank count and its time.
        const auto frameOfNow = [&] {
            QByteArray f = QByteArray::fromHex("2000");
            const int w = expected();
            f.append(char(w & 0xff)).append(char(w >> 8));
            return f;
        };
        QTRY_VERIFY_WITH_TIMEOUT(watch.lastCpsBytes.left(4) == frameOfNow() && app.lastBike.power == expected(), 10000);
        QCOMPARE(watch.lastCpsBytes.size(), 8);
        QVERIFY(watch.lastCps.hasCrank);

        // The crank count and the time of its last revolution give the cadence back, as a bike
        // computer works it out.
        const int n0 = watch.lastCps.crankRevolutions;
        const int t0 = watch.lastCps.lastCrankEventTime;
        QTRY_VERIFY_WITH_TIMEOUT(watch.lastCps.crankRevolutions >= n0 + 5, 10000);
        const int revolutions = quint16(watch.lastCps.crankRevolutions - n0);
        const int ticks = quint16(watch.lastCps.lastCrankEventTime - t0);
        QVERIFY(ticks > 0);
        const double rpm = revolutions * 60.0 * 1024.0 / ticks;
        QVERIFY2(qAbs(rpm - 90) <= 5, qPrintable(QString::number(rpm)));

        const int answered = app.responses.size();
        // The control point answers the standard's "op code not supported" to each procedure.
        for (const char *op : {"0100000000", "020d", "03", "04ac0d", "05", "0c", "0d0100", "0e", "0f", "10"}) {
            const QByteArray request = QByteArray::fromHex(op);
            QCOMPARE(ask(watch, request, false).toHex(), (QByteArray("20") + request.left(1).toHex() + "02"));
        }
        QCOMPARE(machine.resistance(), 6);
        QCOMPARE(app.responses.size(), answered);
        QCOMPARE(watch.disconnections, 0);
        QCOMPARE(app.disconnections, 0);
    }
};

QTEST_MAIN(tst_bridgewatch)
#include "tst_bridgewatch.moc"
