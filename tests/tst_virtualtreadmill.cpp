// The virtual treadmill end to end on the simulated air: a training application connects to
// PaceRelay, decodes the treadmill's values every second and its requests land in the treadmill.
#include "controlpoint.h"
#include "fitnessprofile.h"
#include "hexbytes.h"
#include "lelocalservice.h"
#include "leperipheral.h"
#include "quietapp.h"
#include "requestvalues.h"
#include "simcentral.h"
#include "simlocalservice.h"
#include "simperipheral.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "treadmill.h"
#include "virtualrig.h"
#include "virtualtreadmill.h"

#include <QLowEnergyCharacteristicData>
#include <QSignalSpy>
#include <QTest>

class tst_virtualtreadmill : public QObject, relaybench<treadmill, virtualtreadmill>
{
    Q_OBJECT

    void bringUp(bool heartService)
    {
        machine = new treadmill;
        device = new virtualtreadmill(machine, !heartService);
        log = new debuglines(device);
        app = new quietapp(air);
    }

    int fitnessServicesInDatabase() const
    {
        int n = 0;
        for (simlocalservice *s : peripheral()->database())
            n += s->serviceUuid() == fitnessprofile::uuid(fitnessprofile::FitnessMachineService);
        return n;
    }

private slots:
    void init() { openBench(); }
    void cleanup() { closeBench(); }

    void databaseAndAdvertising_data()
    {
        QTest::addColumn<bool>("heartService");
        QTest::newRow("heart-rate service on") << true;
        QTest::newRow("heart-rate service off") << false;
    }
    void databaseAndAdvertising()
    {
        QFETCH(bool, heartService);
        bringUp(heartService);
        const QBluetoothUuid ftms = fitnessprofile::uuid(fitnessprofile::FitnessMachineService);
        const QBluetoothUuid hr = fitnessprofile::uuid(fitnessprofile::HeartRateService);

        // Both services are advertised either way.
        QCOMPARE(peripheral()->advertisingData().services(), (QList<QBluetoothUuid>{ftms, hr}));
        QCOMPARE(peripheral()->advertisingData().localName(), QStringLiteral("PaceRelay"));
        QVERIFY(paceRelayRecord(peripheral()->advertisingData()));
        QCOMPARE(peripheral()->advertisingParameters().minimumInterval(), 100);
        QCOMPARE(peripheral()->advertisingParameters().maximumInterval(), 100);

        QVERIFY(ready());
        QCOMPARE(app->foundProfile(), simtrainingapp::TreadmillProfile);
        QCOMPARE(app->servicesFound, heartService ? (QList<QBluetoothUuid>{ftms, hr}) : QList<QBluetoothUuid>{ftms});
        QCOMPARE(app->feature, hex("0814000000000000"));
        QVERIFY(device->connected());

        const QList<simlocalservice *> db = peripheral()->database();
        QCOMPARE(db.size(), heartService ? 2 : 1);
        QCOMPARE(db.at(0)->data().characteristics().size(), 3);

        machine->heartBpm = 97;
        QTRY_VERIFY_WITH_TIMEOUT(app->treadmillDataCount >= 3, 5000);
        if (heartService) {
            QVERIFY(app->heartRateCount >= 2);
            QCOMPARE(app->lastHeart.heart, 97);
            QCOMPARE(app->lastRaw.value(QBluetoothUuid(quint16(0x2A37))), hex("0061"));
        } else {
            // One write per tick: the Treadmill Data only.
            QCOMPARE(app->heartRateCount, 0);
        }
    }

    void valuesEverySecond_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("inclination");
        QTest::addColumn<int>("heart");
        QTest::addColumn<double>("decodedSpeed");
        QTest::addColumn<double>("decodedInclination");
        QTest::addColumn<double>("decodedRamp");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("12.345 km/h, -2.5 %")
            << 12.345 << -2.5 << 131 << 12.35 << -2.5 << -1.4 << hex("0801d304e7fff2ff83");
        QTest::newRow("9 km/h, 10 %") << 9.0 << 10.0 << 80 << 9.0 << 10.0 << 5.7 << hex("080184036400390050");
        QTest::newRow("-0.25 % goes out as -2")
            << 4.0 << -0.25 << 0 << 4.0 << -0.2 << -0.1 << hex("08019001feffffff00");
        QTest::newRow("standing") << 0.0 << 0.0 << 0 << 0.0 << 0.0 << 0.0 << hex("080100000000000000");
    }
    void valuesEverySecond()
    {
        QFETCH(double, speed);
        QFETCH(double, inclination);
        QFETCH(int, heart);
        QFETCH(double, decodedSpeed);
        QFETCH(double, decodedInclination);
        QFETCH(double, decodedRamp);
        QFETCH(QByteArray, bytes);
        bringUp(false);
        QVERIFY(ready());

        machine->speedKmh = speed;
        machine->inclinationPercent = inclination;
        machine->heartBpm = quint8(heart);
        // Each of the next ticks carries exactly these values.
        QSignalSpy values(app, &simtrainingapp::treadmillData);
        QTRY_VERIFY_WITH_TIMEOUT(values.size() >= 3, 6000);
        const int from = values.size() - 2;
        for (int i = from; i < values.size(); ++i) {
            QCOMPARE(values.at(i).at(0).toDouble(), decodedSpeed);
            QCOMPARE(values.at(i).at(1).toDouble(), decodedInclination);
            QCOMPARE(values.at(i).at(2).toDouble(), decodedRamp);
            QCOMPARE(values.at(i).at(3).toInt(), heart);
        }
        QCOMPARE(app->lastRaw.value(QBluetoothUuid(quint16(0x2ACD))).toHex(' '), bytes.toHex(' '));
    }

    void requests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("inclination");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("stop");
        QTest::addColumn<QString>("line");
        QTest::newRow("02 84 03 is 9 km/h") << hex("028403") << 9.0 << -1.0 << -1 << -1 << "new requested speed 9";
        QTest::newRow("12.5 km/h") << hex("02e204") << 12.5 << -1.0 << -1 << -1 << "new requested speed 12.5";
        QTest::newRow("03 96 00 is 15 %") << hex("039600") << -1.0 << 15.0 << -1 << -1 << "new requested incline 15";
        QTest::newRow("03 f6 ff is -1 %, sent on as 0")
            << hex("03f6ff") << -1.0 << 0.0 << -1 << -1 << "new requested incline 0";
        QTest::newRow("-2 % also as 0") << hex("03ecff") << -1.0 << 0.0 << -1 << -1 << "new requested incline 0";
        QTest::newRow("start") << hex("07") << -1.0 << -1.0 << 1 << -1 << "request to start";
        QTest::newRow("stop") << hex("0801") << -1.0 << -1.0 << -1 << 1 << "request to stop";
        QTest::newRow("pause stops all the same") << hex("0802") << -1.0 << -1.0 << -1 << 1 << "request to stop";
        QTest::newRow("request control only logged") << hex("00") << -1.0 << -1.0 << -1 << -1 << "";
        QTest::newRow("resistance only logged") << hex("0464") << -1.0 << -1.0 << -1 << -1 << "";
        QTest::newRow("short speed ignored")
            << hex("0284") << -1.0 << -1.0 << -1 << -1 << "virtualtreadmill short control point write ignored 02 84";
        QTest::newRow("empty write ignored")
            << QByteArray() << -1.0 << -1.0 << -1 << -1 << "virtualtreadmill empty control point write ignored";
    }
    void requests()
    {
        QFETCH(QByteArray, request);
        QFETCH(double, speed);
        QFETCH(double, inclination);
        QFETCH(int, start);
        QFETCH(int, stop);
        QFETCH(QString, line);
        bringUp(false);
        QVERIFY(ready());

        const int before = log->countStartingWith("characteristicChanged 10969");
        QVERIFY(app->writeControlPoint(request));
        QTRY_COMPARE_WITH_TIMEOUT(app->requestsConfirmed, 1, 2000);
        QCOMPARE(log->countStartingWith("characteristicChanged 10969"), before + 1);
        QCOMPARE(log->lines.filter("characteristicChanged 10969").last(),
                 QStringLiteral("characteristicChanged 10969 ") + QString::fromUtf8(request));
        if (!line.isEmpty())
            QVERIFY2(log->contains(line), qPrintable(log->lines.join('\n')));
        QCOMPARE(machine->requestedSpeed, tableRequest<double>(speed));
        QCOMPARE(machine->requestedInclination, tableRequest<double>(inclination));
        QCOMPARE(machine->startRequested, start == 1);
        QCOMPARE(machine->stopRequested, stop == 1);
        // The treadmill never answers.
        QCOMPARE(app->responses.size(), 0);
    }

    void reconnect_data()
    {
        QTest::addColumn<bool>("fromTheApplication");
        QTest::addColumn<bool>("heartService");
        QTest::newRow("the application leaves") << true << true;
        QTest::newRow("the link drops") << false << false;
    }
    void reconnect()
    {
        QFETCH(bool, fromTheApplication);
        QFETCH(bool, heartService);
        bringUp(heartService);
        QVERIFY(ready());
        QSignalSpy lost(app, &simtrainingapp::linkLost);
        if (fromTheApplication)
            app->disconnectFromPeer();
        else
            air->dropLink(peripheral()->localAddress());
        QVERIFY(lost.wait(3000));
        QTRY_VERIFY_WITH_TIMEOUT(log->contains("virtualtreadmill reconnect"), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(app->isReady(), 5000);
        QCOMPARE(app->connections, 2);
        QCOMPARE(fitnessServicesInDatabase(), 1);

        machine->speedKmh = 11;
        machine->heartBpm = 120;
        const int seen = app->treadmillDataCount;
        QTRY_VERIFY_WITH_TIMEOUT(app->treadmillDataCount >= seen + 2, 5000);
        QCOMPARE(app->lastTreadmill.speed, 11.0);
        if (heartService)
            QTRY_COMPARE_WITH_TIMEOUT(app->lastHeart.heart, 120, 3000);
        QVERIFY(app->writeControlPoint(controlpoint::setTargetSpeed(7.5)));
        QTRY_COMPARE_WITH_TIMEOUT(machine->requestedSpeed, std::optional<double>(7.5), 2000);
    }

    void followsTheNextTreadmill()
    {
        bringUp(false);
        QVERIFY(ready());
        machine->speedKmh = 10;
        QTRY_COMPARE_WITH_TIMEOUT(app->lastTreadmill.speed, 10.0, 3000);

        // The driver goes; the application stays connected and sees a standing belt, not the
        // last speed.
        delete machine;
        machine = nullptr;
        QVERIFY(device->attachedTreadmill() == nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(log->count("virtualtreadmill no treadmill attached") >= 2, 4000);
        QTRY_COMPARE_WITH_TIMEOUT(app->lastTreadmill.speed, 0.0, 3000);
        const int seen = app->treadmillDataCount;
        QVERIFY(device->connected());
        QVERIFY(app->writeControlPoint(hex("028403")));
        QTRY_VERIFY_WITH_TIMEOUT(log->contains("virtualtreadmill no treadmill attached, request dropped 02 84 03"),
                                 2000);

        // The next driver attaches itself.
        machine = new treadmill;
        machine->speedKmh = 6;
        device->setTreadmill(machine);
        QTRY_VERIFY_WITH_TIMEOUT(app->treadmillDataCount > seen, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(app->lastTreadmill.speed, 6.0, 3000);
        QVERIFY(app->writeControlPoint(hex("028403")));
        QTRY_COMPARE_WITH_TIMEOUT(machine->requestedSpeed, std::optional<double>(9.0), 2000);
        QCOMPARE(app->connections, 1);
    }

    void notConnectedTicksOnlyLog()
    {
        bringUp(false);
        app->setAutoReconnect(false);
        delete app;
        app = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(log->count("virtualtreadmill connection error") >= 2, 4000);
        QVERIFY(!device->connected());
    }

    void advertisingFailuresAreSpacedOut()
    {
        air->setAdvertisingFails(true);
        machine = new treadmill;
        device = new virtualtreadmill(machine, true);
        log = new debuglines(device);
        // Failures reported while the device was being built still reach the log.
        QTRY_VERIFY_WITH_TIMEOUT(log->count("virtualtreadmill::controller:ERROR AdvertisingError") >= 2, 2000);
        QTest::qWait(3500);
        // Retries after 1 s and 2 s at most, not one per failure report.
        const int retries = log->count("virtualtreadmill advertising again");
        QVERIFY2(retries >= 1 && retries <= 3, qPrintable(QString::number(retries)));
        // Each attempt is reported twice, as Qt does; a report may still be on its way.
        const int errors = log->count("virtualtreadmill::controller:ERROR AdvertisingError");
        QVERIFY2(errors >= 2 * retries && errors <= 2 * (retries + 1), qPrintable(QString::number(errors)));

        air->setAdvertisingFails(false);
        QTRY_VERIFY_WITH_TIMEOUT(peripheral()->isAdvertising(), 10000);
        app = new quietapp(air);
        QVERIFY(ready());
        QCOMPARE(fitnessServicesInDatabase(), 1);
    }

    // Every op code with every length from 0 to 20 on the air: nothing crashes, every write is
    // logged, and the link stays usable.
    void everyOpCodeEveryLength()
    {
        bringUp(false);
        air->setLatency(0);
        QVERIFY(ready());
        int writes = 0;
        for (int op = 0; op <= 0xFF; ++op) {
            for (int length = 0; length <= 20; ++length) {
                QVERIFY(app->writeControlPoint(buffers->make(quint8(op), length)));
                ++writes;
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(app->requestsConfirmed, writes, 30000);
        QCOMPARE(log->countStartingWith("characteristicChanged 10969 "), writes);
        QCOMPARE(log->count("virtualtreadmill empty control point write ignored"), 256);
        QCOMPARE(log->countStartingWith("virtualtreadmill short control point write ignored"), 4);
        QCOMPARE(log->count("request to start"), 20);
        QCOMPARE(log->count("request to stop"), 20);
        QCOMPARE(log->countStartingWith("new requested speed "), 18);
        QCOMPARE(log->countStartingWith("new requested incline "), 18);
        QCOMPARE(app->responses.size(), 0);

        QVERIFY(device->connected());
        QVERIFY(app->writeControlPoint(hex("028403")));
        QTRY_COMPARE_WITH_TIMEOUT(machine->requestedSpeed, std::optional<double>(9.0), 2000);
        const int seen = app->treadmillDataCount;
        QTRY_VERIFY_WITH_TIMEOUT(app->treadmillDataCount > seen, 3000);
    }
};

QTEST_GUILESS_MAIN(tst_virtualtreadmill)
#include "tst_virtualtreadmill.moc"
