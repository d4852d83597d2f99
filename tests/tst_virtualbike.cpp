// The virtual bike end to end on the simulated air: a training application connects to PaceRelay,
// decodes the bike's values every second, and its requests become resistance requests answered by
// three-byte indications; in cadence-sensor mode only crank data flows.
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
#include "virtualbike.h"
#include "virtualrig.h"
#include "workplace.h"

#include <QLowEnergyCharacteristicData>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

class tst_virtualbike : public QObject, relaybench<powerbike, virtualbike>
{
    Q_OBJECT

    void bringUp(bool heartService, bool cadenceSensor = false, quint8 offset = 4, quint8 gain = 1, bool withApp = true)
    {
        QSettings().setValue(QStringLiteral("bike_cadence_sensor"), cadenceSensor);
        machine = new powerbike;
        device = new virtualbike(machine, false, !heartService, offset, gain);
        log = new debuglines(device);
        if (!withApp)
            return;
        app = new quietapp(air);
    }

    int servicesInDatabase(quint16 uuid) const
    {
        int n = 0;
        for (simlocalservice *s : peripheral()->database())
            n += s->serviceUuid() == QBluetoothUuid(uuid);
        return n;
    }

    // Writes a request and waits for its indication.
    QByteArray ask(const QByteArray &request)
    {
        const int before = app->responses.size();
        if (!app->writeControlPoint(request))
            return QByteArray("no control point");
        if (!QTest::qWaitFor([&] { return app->responses.size() > before; }, 2000))
            return QByteArray("no answer");
        const controlpoint::responseinfo r = app->responses.last();
        return controlpoint::response(r.requestOp, r.result);
    }

private slots:
    void initTestCase() { useOwnSettings(QStringLiteral("tst_virtualbike")); }

    void init() { openBench(); }

    void cleanup()
    {
        closeBench();
        QSettings().remove(QStringLiteral("bike_cadence_sensor"));
    }

    void databaseAndAdvertising_data()
    {
        QTest::addColumn<bool>("cadenceSensor");
        QTest::addColumn<bool>("heartService");
        QTest::newRow("fitness machine, heart rate") << false << true;
        QTest::newRow("fitness machine") << false << false;
        QTest::newRow("cadence sensor, heart rate") << true << true;
        QTest::newRow("cadence sensor") << true << false;
    }
    void databaseAndAdvertising()
    {
        QFETCH(bool, cadenceSensor);
        QFETCH(bool, heartService);
        bringUp(heartService, cadenceSensor);
        QCOMPARE(device->cadenceSensor(), cadenceSensor);
        const QBluetoothUuid main = fitnessprofile::uuid(cadenceSensor ? fitnessprofile::CyclingSpeedAndCadenceService
                                                                       : fitnessprofile::FitnessMachineService);
        const QBluetoothUuid hr = fitnessprofile::uuid(fitnessprofile::HeartRateService);
        const QList<QBluetoothUuid> expected = heartService ? QList<QBluetoothUuid>{main, hr} : QList<QBluetoothUuid>{main};
        QCOMPARE(peripheral()->advertisingData().services(), expected);
        QCOMPARE(peripheral()->advertisingData().localName(), QStringLiteral("PaceRelay"));
        QVERIFY(paceRelayRecord(peripheral()->advertisingData()));
        QCOMPARE(peripheral()->advertisingParameters().minimumInterval(), 100);

        QVERIFY(ready());
        QCOMPARE(app->servicesFound, expected);
        if (cadenceSensor) {
            QCOMPARE(app->foundProfile(), simtrainingapp::CadenceSensorProfile);
            QCOMPARE(app->feature, hex("0200"));
            QCOMPARE(app->sensorLocation, hex("0d"));
            QCOMPARE(servicesInDatabase(0x1826), 0);
        } else {
            QCOMPARE(app->foundProfile(), simtrainingapp::BikeProfile);
            QCOMPARE(app->feature, hex("8014000000000000"));
            QCOMPARE(app->resistanceRange, hex("0a0096000a00"));
            QCOMPARE(servicesInDatabase(0x1816), 0);
        }
        machine->heartBpm = 141;
        QTRY_VERIFY_WITH_TIMEOUT(app->indoorBikeDataCount + app->cscCount >= 2, 5000);
        QCOMPARE(app->indoorBikeDataCount > 0, !cadenceSensor);
        QCOMPARE(app->cscCount > 0, cadenceSensor);
        QCOMPARE(log->count("virtual bike connected") >= 2, true);
        if (heartService) {
            QTRY_COMPARE_WITH_TIMEOUT(app->lastHeart.heart, 141, 3000);
        } else {
            QCOMPARE(app->heartRateCount, 0);
        }
    }

    void indoorBikeDataEverySecond_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<int>("cadence");
        QTest::addColumn<int>("resistance");
        QTest::addColumn<int>("power");
        QTest::addColumn<int>("heart");
        QTest::addColumn<double>("decodedSpeed");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cadence 130 goes out as 260") << 25.5 << 130 << 8 << 250 << 140 << 25.5
                                                    << hex("6402f60904010800fa008c");
        QTest::newRow("negative resistance") << 12.345 << 60 << -3 << 90 << 0 << 12.35 << hex("6402d3047800fdff5a0000");
        QTest::newRow("placeholder bike sends zeros") << 0.0 << 0 << 0 << 0 << 0 << 0.0
                                                     << hex("6402000000000000000000");
    }
    void indoorBikeDataEverySecond()
    {
        QFETCH(double, speed);
        QFETCH(int, cadence);
        QFETCH(int, resistance);
        QFETCH(int, power);
        QFETCH(int, heart);
        QFETCH(double, decodedSpeed);
        QFETCH(QByteArray, bytes);
        bringUp(false);
        QVERIFY(ready());
        machine->speedKmh = speed;
        machine->cadenceRpm = quint8(cadence);
        machine->resistanceLevel = qint8(resistance);
        machine->power = quint16(power);
        machine->heartBpm = quint8(heart);

        QSignalSpy values(app, &simtrainingapp::indoorBikeData);
        QTRY_VERIFY_WITH_TIMEOUT(values.size() >= 3, 6000);
        for (int i = values.size() - 2; i < values.size(); ++i) {
            QCOMPARE(values.at(i).at(0).toDouble(), decodedSpeed);
            QCOMPARE(values.at(i).at(1).toDouble(), double(cadence));
            QCOMPARE(values.at(i).at(2).toInt(), resistance);
            QCOMPARE(values.at(i).at(3).toInt(), power);
            QCOMPARE(values.at(i).at(4).toInt(), heart);
        }
        QCOMPARE(app->lastRaw.value(QBluetoothUuid(quint16(0x2AD2))).toHex(' '), bytes.toHex(' '));
        QCOMPARE(int(app->lastBike.cadenceRaw), cadence * 2);
        QVERIFY(log->countStartingWith("virtualbike::writeCharacteristic ") >= 2);
    }

    void crankDataEverySecond()
    {
        bringUp(false, true);
        QVERIFY(ready());
        machine->crankRevolutions = 70000.7;
        machine->crankEventTime = 1234;
        QSignalSpy values(app, &simtrainingapp::cscMeasurement);
        QTRY_VERIFY_WITH_TIMEOUT(values.size() >= 3, 6000);
        for (int i = values.size() - 2; i < values.size(); ++i) {
            QCOMPARE(values.at(i).at(0).toInt(), 4464);
            QCOMPARE(values.at(i).at(1).toInt(), 1234);
        }
        QCOMPARE(app->lastRaw.value(QBluetoothUuid(quint16(0x2A5B))), hex("027011d204"));
        QCOMPARE(app->indoorBikeDataCount, 0);

        // The SC Control Point takes the write and nothing happens.
        QVERIFY(app->writeScControlPoint(hex("0100")));
        QTRY_COMPARE_WITH_TIMEOUT(app->requestsConfirmed, 1, 2000);
        QVERIFY(log->contains("characteristicChanged 10837 01 00"));
        QCOMPARE(app->responses.size(), 0);
        QVERIFY(!machine->requestedResistance);
        QVERIFY(!app->writeControlPoint(hex("0464")));
    }

    void requests_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("gain");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("resistance");
        QTest::addColumn<QString>("line");
        QTest::newRow("request control") << hex("00") << 1 << hex("800001") << -1 << "control requested";
        QTest::newRow("reset is accepted") << hex("01") << 1 << hex("800101") << -1 << "reset requested";
        QTest::newRow("04 64 is level 10") << hex("0464") << 1 << hex("800401") << 10 << "new requested resistance 10";
        // The level goes to the bike as asked (the log says so), which holds it to the levels the
        // bikes have.
        QTest::newRow("04 ff is level 25") << hex("04ff") << 1 << hex("800401") << 15 << "new requested resistance 25";
        QTest::newRow("start") << hex("07") << 1 << hex("800701") << -1 << "start simulation!";
        QTest::newRow("grade 1.5 gives 6") << hex("11000096002833") << 1 << hex("801101") << 6
                                          << "indoor bike simulation parameters";
        QTest::newRow("grade 1.5 with gain 3 gives 9") << hex("11000096002833") << 3 << hex("801101") << 9
                                                      << "indoor bike simulation parameters";
        QTest::newRow("grade -10 gives -5, held to 1")
            << hex("11000018fc2833") << 1 << hex("801101") << 1 << "indoor bike simulation parameters";
        QTest::newRow("grade 0 gives 5") << hex("11000000002833") << 1 << hex("801101") << 5
                                        << "indoor bike simulation parameters";
        QTest::newRow("speed not supported") << hex("028403") << 1 << hex("800202") << -1 << "not supported";
        QTest::newRow("inclination not supported") << hex("03f6ff") << 1 << hex("800302") << -1 << "not supported";
        QTest::newRow("stop not supported") << hex("0801") << 1 << hex("800802") << -1 << "not supported";
        QTest::newRow("05 not supported") << hex("05") << 1 << hex("800502") << -1 << "not supported";
        QTest::newRow("resistance without level") << hex("04") << 1 << hex("800403") << -1 << "invalid parameter";
        QTest::newRow("simulation cut short") << hex("1100009600") << 1 << hex("801103") << -1 << "invalid parameter";
    }
    void requests()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, gain);
        QFETCH(QByteArray, answer);
        QFETCH(int, resistance);
        QFETCH(QString, line);
        bringUp(false, false, 4, quint8(gain));
        QVERIFY(ready());
        QCOMPARE(ask(request).toHex(' '), answer.toHex(' '));
        QCOMPARE(app->responses.size(), 1);
        QCOMPARE(machine->requestedResistance, tableRequest<int8_t>(resistance));
        QVERIFY2(log->contains(line), qPrintable(log->lines.join('\n')));
        QVERIFY(log->contains(QStringLiteral("characteristicChanged 10969 ") + QString::fromLatin1(request.toHex(' '))));
        QVERIFY(log->countStartingWith("virtualbike::writeCharacteristic ") >= 1);
        QVERIFY(log->lines.filter("virtualbike::writeCharacteristic ").last().endsWith(
            QStringLiteral(" ") + QString::fromLatin1(answer.toHex(' '))));
    }

    void emptyWriteIsNotAnswered()
    {
        bringUp(false);
        QVERIFY(ready());
        QVERIFY(app->writeControlPoint(QByteArray()));
        QTRY_COMPARE_WITH_TIMEOUT(app->requestsConfirmed, 1, 2000);
        QVERIFY(log->contains("virtualbike empty control point write ignored"));
        // The next request's answer is the first one to arrive.
        QCOMPARE(ask(hex("00")), hex("800001"));
        QCOMPARE(app->responses.size(), 1);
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
        QCOMPARE(ask(hex("0464")), hex("800401"));
        QSignalSpy lost(app, &simtrainingapp::linkLost);
        if (fromTheApplication)
            app->disconnectFromPeer();
        else
            air->dropLink(peripheral()->localAddress());
        QVERIFY(lost.wait(3000));
        QTRY_VERIFY_WITH_TIMEOUT(log->contains("virtualbike::reconnect"), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(app->isReady(), 5000);
        QCOMPARE(app->connections, 2);
        QCOMPARE(servicesInDatabase(0x1826), 1);
        QCOMPARE(servicesInDatabase(0x180D), heartService ? 1 : 0);

        QCOMPARE(ask(hex("11000018fc2833")), hex("801101"));
        // -5, held to the least level.
        QCOMPARE(machine->requestedResistance, std::optional<int8_t>(1));
        machine->cadenceRpm = 77;
        QTRY_COMPARE_WITH_TIMEOUT(app->lastBike.cadence, 77.0, 3000);
    }

    void followsTheNextBike()
    {
        bringUp(false);
        QVERIFY(ready());
        machine->cadenceRpm = 90;
        QTRY_COMPARE_WITH_TIMEOUT(app->lastBike.cadence, 90.0, 3000);

        // Gone, the bike reads as one standing still, not as its last cadence.
        delete machine;
        machine = nullptr;
        QVERIFY(device->attachedBike() == nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(log->count("virtual bike no bike attached") >= 2, 4000);
        QTRY_COMPARE_WITH_TIMEOUT(app->lastBike.cadence, 0.0, 3000);
        QCOMPARE(app->lastBike.speed, 0.0);
        const int seen = app->indoorBikeDataCount;
        // Requests that need the bike fail; the others are still accepted.
        QCOMPARE(ask(hex("0464")), hex("800404"));
        QCOMPARE(ask(hex("11000096002833")), hex("801104"));
        QCOMPARE(ask(hex("00")), hex("800001"));
        QCOMPARE(log->count("virtualbike no bike attached, request dropped 04 64"), 1);

        machine = new powerbike;
        machine->cadenceRpm = 50;
        device->setBike(machine);
        QTRY_VERIFY_WITH_TIMEOUT(app->indoorBikeDataCount > seen, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(app->lastBike.cadence, 50.0, 3000);
        QCOMPARE(ask(hex("11000096002833")), hex("801101"));
        QCOMPARE(machine->requestedResistance, std::optional<int8_t>(6));
        QCOMPARE(app->connections, 1);
    }

    void notConnectedTicksOnlyLog()
    {
        bringUp(false, false, 4, 1, false);
        QTRY_VERIFY_WITH_TIMEOUT(log->count("virtual bike not connected") >= 2, 4000);
        QVERIFY(!device->connected());
        QCOMPARE(log->count("virtual bike connected"), 0);
    }

    void advertisingFailuresAreSpacedOut()
    {
        air->setAdvertisingFails(true);
        bringUp(false, false, 4, 1, false);
        QTRY_VERIFY_WITH_TIMEOUT(log->count("virtualbike::controller:ERROR AdvertisingError") >= 2, 2000);
        QVERIFY(device->retryPending());
        QTest::qWait(3500);
        // The first retry after 1 s, the next 2 s later: never one per report, never at once.
        const int retries = log->count("virtualbike::reconnect");
        QVERIFY2(retries >= 1 && retries <= 3, qPrintable(QString::number(retries)));
        const int errors = log->count("virtualbike::controller:ERROR AdvertisingError");
        QVERIFY2(errors >= 2 * retries && errors <= 2 * (retries + 1), qPrintable(QString::number(errors)));
        QVERIFY(device->nextRetryDelay() >= 4000);

        air->setAdvertisingFails(false);
        QTRY_VERIFY_WITH_TIMEOUT(peripheral()->isAdvertising(), 10000);
        app = new quietapp(air);
        QVERIFY(ready());
        QCOMPARE(servicesInDatabase(0x1826), 1);
        // A connection starts the spacing over.
        QCOMPARE(device->nextRetryDelay(), 1000);
        QCOMPARE(ask(hex("01")), hex("800101"));
    }

    void controllerErrors()
    {
        bringUp(false);
        QVERIFY(ready());
        // The central going away is left to disconnected().
        emit device->peripheral()->error(QLowEnergyController::RemoteHostClosedError);
        QVERIFY(log->contains("virtualbike::controller:ERROR RemoteHostClosedError"));
        QVERIFY(!device->retryPending());
        QVERIFY(device->connected());

        // Any other error re-advertises, after a wait: the link is dropped and comes back.
        QSignalSpy lost(app, &simtrainingapp::linkLost);
        emit device->peripheral()->error(QLowEnergyController::UnknownError);
        QVERIFY(log->contains("virtualbike::controller:ERROR UnknownError"));
        QVERIFY(device->retryPending());
        QVERIFY(device->connected());
        QVERIFY(lost.wait(4000));
        QTRY_VERIFY_WITH_TIMEOUT(app->isReady(), 5000);
        QCOMPARE(servicesInDatabase(0x1826), 1);
        QCOMPARE(ask(hex("0464")), hex("800401"));
    }

    // Every op code with every length from 0 to 20, to both bike profiles: nothing crashes, the
    // fitness-machine profile answers each write as its rules say, the cadence sensor none.
    void everyOpCodeEveryLength_data()
    {
        QTest::addColumn<bool>("cadenceSensor");
        QTest::newRow("fitness machine") << false;
        QTest::newRow("cadence sensor") << true;
    }
    void everyOpCodeEveryLength()
    {
        QFETCH(bool, cadenceSensor);
        bringUp(true, cadenceSensor);
        air->setLatency(0);
        QVERIFY(ready());
        QList<QByteArray> expected;
        int writes = 0;
        for (int op = 0; op <= 0xFF; ++op) {
            for (int length = 0; length <= 20; ++length) {
                const QByteArray request = buffers->make(quint8(op), length);
                QVERIFY(cadenceSensor ? app->writeScControlPoint(request) : app->writeControlPoint(request));
                ++writes;
                if (length == 0)
                    continue;
                quint8 result = controlpoint::OpCodeNotSupported;
                if (op == 0x00 || op == 0x01 || op == 0x07)
                    result = controlpoint::Success;
                else if (op == 0x04)
                    result = length >= 2 ? controlpoint::Success : controlpoint::InvalidParameter;
                else if (op == 0x11)
                    result = length >= 7 ? controlpoint::Success : controlpoint::InvalidParameter;
                expected << controlpoint::response(quint8(op), result);
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(app->requestsConfirmed, writes, 30000);
        if (cadenceSensor) {
            QCOMPARE(log->countStartingWith("characteristicChanged 10837 "), writes);
            QCOMPARE(app->responses.size(), 0);
            QVERIFY(!machine->requestedResistance);
        } else {
            QCOMPARE(log->countStartingWith("characteristicChanged 10969 "), writes);
            QTRY_COMPARE_WITH_TIMEOUT(app->responses.size(), expected.size(), 10000);
            for (int i = 0; i < expected.size(); ++i) {
                const controlpoint::responseinfo r = app->responses.at(i);
                QCOMPARE(controlpoint::response(r.requestOp, r.result).toHex(' '), expected.at(i).toHex(' '));
            }
            QCOMPARE(log->count("virtualbike empty control point write ignored"), 256);
        }
        QVERIFY(device->connected());
        const int seen = app->indoorBikeDataCount + app->cscCount;
        QTRY_VERIFY_WITH_TIMEOUT(app->indoorBikeDataCount + app->cscCount > seen, 3000);
    }
};

QTEST_GUILESS_MAIN(tst_virtualbike)
#include "tst_virtualbike.moc"
