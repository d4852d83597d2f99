// The complete Fitness Machine profile (-full-ftms) end to end on the simulated air: a training
// application written to the standard finds the treadmill or the bike, reads its features and
// ranges, must request control, gets a result code for every request and a status for every
// change, and the requests reach the machine.
#include "controlpoint.h"
#include "fitnessprofile.h"
#include "ftmscontrol.h"
#include "ftmsdata.h"
#include "hexbytes.h"
#include "lelocalservice.h"
#include "quietapp.h"
#include "requestvalues.h"
#include "simlocalservice.h"
#include "simperipheral.h"
#include "simradio.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualrig.h"
#include "virtualtreadmill.h"
#include "workplace.h"

#include <QSettings>
#include <QTest>

class tst_fullftms : public QObject
{
    Q_OBJECT

    airscope air;
    treadmill *belt = nullptr;
    powerbike *bike = nullptr;
    relaydevice *device = nullptr;
    debuglines *log = nullptr;
    simtrainingapp *app = nullptr;

    void bringUp(bool isBike, bool full = true, bool cadence = false)
    {
        QSettings().setValue(QStringLiteral("full_ftms"), full);
        QSettings().setValue(QStringLiteral("bike_cadence_sensor"), cadence);
        if (isBike) {
            bike = new powerbike;
            device = new virtualbike(bike, false, true, 4, 1);
        } else {
            belt = new treadmill;
            device = new virtualtreadmill(belt, true);
        }
        log = new debuglines(device);
        app = new quietapp(air);
        app->setStrict(true);
    }

    simperipheral *peripheral() const { return qobject_cast<simperipheral *>(device->peripheral()); }

    bool ready() const
    {
        return QTest::qWaitFor([this] { return app->isReady(); }, 5000);
    }

    // Writes a request and waits for its answer: "80 op result", or what went wrong.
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

    QList<quint16> characteristicsInDatabase() const
    {
        QList<quint16> ids;
        for (simlocalservice *s : peripheral()->database())
            if (s->serviceUuid() == fitnessprofile::uuid(fitnessprofile::FitnessMachineService))
                for (const gattcharacteristic &c : s->characteristics())
                    ids << c.uuid().toUInt16();
        return ids;
    }

private slots:
    void initTestCase() { useOwnSettings(QStringLiteral("tst_fullftms")); }
    void init() { air.renew(); }
    void cleanup()
    {
        delete app;
        app = nullptr;
        if (device)
            delete device->peripheral();
        delete device;
        device = nullptr;
        delete log;
        log = nullptr;
        delete belt;
        belt = nullptr;
        delete bike;
        bike = nullptr;
        air.reset();
        QSettings().remove(QStringLiteral("full_ftms"));
        QSettings().remove(QStringLiteral("bike_cadence_sensor"));
    }

    void databaseAndAdvertising_data()
    {
        QTest::addColumn<bool>("isBike");
        QTest::addColumn<QList<quint16>>("characteristics");
        QTest::addColumn<QByteArray>("feature");
        QTest::addColumn<QByteArray>("serviceData");
        QTest::newRow("treadmill") << false << QList<quint16>{0x2acc, 0x2acd, 0x2ad3, 0x2ad4, 0x2ad5, 0x2ad9, 0x2ada}
                                   << hex("0814000003000000") << hex("2618010100");
        QTest::newRow("bike") << true << QList<quint16>{0x2acc, 0x2ad2, 0x2ad3, 0x2ad6, 0x2ad9, 0x2ada}
                              << hex("8254000004200000") << hex("2618012000");
    }
    void databaseAndAdvertising()
    {
        QFETCH(bool, isBike);
        QFETCH(QList<quint16>, characteristics);
        QFETCH(QByteArray, feature);
        QFETCH(QByteArray, serviceData);
        bringUp(isBike);
        QCOMPARE(characteristicsInDatabase(), characteristics);
        // One record: the same items as the default one, and the FTMS Service Data.
        const QLowEnergyAdvertisingData ad = peripheral()->advertisingData();
        QCOMPARE(ad.localName(), QStringLiteral("PaceRelay"));
        const QByteArray raw = ad.rawData();
        QVERIFY(raw.size() <= 31);
        QVERIFY2(raw.contains(char(serviceData.size() + 1) + QByteArray(1, char(0x16)) + serviceData),
                 raw.toHex(' ').constData());
        QVERIFY(raw.contains(hex("0a09506163655265")));

        QVERIFY(ready());
        QCOMPARE(app->feature, feature);
        QCOMPARE(app->trainingStatus, hex("0001"));
        if (isBike) {
            QCOMPARE(app->resistanceRange, hex("0a0096000a00"));
        } else {
            // 1.00 to 22.00 km/h by 0.10; 0.0 to 15.0 % by 0.1.
            QCOMPARE(app->speedRange, hex("640098080a00"));
            QCOMPARE(app->inclinationRange, hex("000096000100"));
        }
        // The data carries what the features claim, the elapsed time too.
        (isBike ? static_cast<bluetoothdevice *>(bike) : belt)->elapsedSeconds = 125.7;
        const quint16 data = isBike ? 0x2ad2 : 0x2acd;
        QTRY_VERIFY_WITH_TIMEOUT(app->lastRaw.value(QBluetoothUuid(data)).endsWith(hex("7d00")), 5000);
        const QByteArray value = app->lastRaw.value(QBluetoothUuid(data));
        if (isBike) {
            QCOMPARE(value.left(2), hex("640a"));
            QVERIFY(ftmsdata::decode(ftmsdata::IndoorBikeData, value).fields.has(ftmsdata::ElapsedTime));
        } else {
            QCOMPARE(value.left(2), hex("0805"));
            QCOMPARE(int(ftmsdata::decode(ftmsdata::TreadmillData, value).fields.value(ftmsdata::ElapsedTime)), 125);
        }
    }

    // Without -full-ftms, a client written to the standard gives up on the treadmill: its control
    // point cannot indicate.
    void strictClientRefusesTheDefaultTreadmill()
    {
        bringUp(false, false);
        QTRY_VERIFY_WITH_TIMEOUT(!app->refusal.isEmpty(), 5000);
        QCOMPARE(app->refusal, QStringLiteral("the control point does not indicate"));
        QVERIFY(!app->isReady());
    }

    void requests_data()
    {
        QTest::addColumn<bool>("isBike");
        QTest::addColumn<bool>("control");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("status");   // the Fitness Machine Status that follows; empty: none
        QTest::addColumn<QByteArray>("training"); // the Training Status that follows; empty: none
        QTest::addColumn<double>("reached");      // speed, inclination or resistance requested; -1: none

        QTest::newRow("treadmill: speed before control")
            << false << false << hex("028403") << hex("800205") << QByteArray() << QByteArray() << -1.0;
        QTest::newRow("treadmill: request control")
            << false << false << hex("00") << hex("800001") << QByteArray() << QByteArray() << -1.0;
        QTest::newRow("treadmill: speed 9")
            << false << true << hex("028403") << hex("800201") << hex("058403") << QByteArray() << 9.0;
        QTest::newRow("treadmill: speed 25 is out of range")
            << false << true << hex("02c409") << hex("800203") << QByteArray() << QByteArray() << -1.0;
        QTest::newRow("treadmill: speed too short")
            << false << true << hex("0284") << hex("800203") << QByteArray() << QByteArray() << -1.0;
        QTest::newRow("treadmill: incline 15")
            << false << true << hex("039600") << hex("800301") << hex("069600") << QByteArray() << 15.0;
        QTest::newRow("treadmill: incline -1 is out of range")
            << false << true << hex("03f6ff") << hex("800303") << QByteArray() << QByteArray() << -1.0;
        QTest::newRow("treadmill: resistance not supported")
            << false << true << hex("0464") << hex("800402") << QByteArray() << QByteArray() << -1.0;
        QTest::newRow("treadmill: start")
            << false << true << hex("07") << hex("800701") << hex("04") << hex("000d") << -1.0;
        QTest::newRow("treadmill: pause")
            << false << true << hex("0802") << hex("800801") << hex("0202") << QByteArray() << -1.0;
        QTest::newRow("treadmill: stop without its parameter")
            << false << true << hex("08") << hex("800803") << QByteArray() << QByteArray() << -1.0;
        QTest::newRow("treadmill: reset")
            << false << true << hex("01") << hex("800101") << hex("01") << QByteArray() << -1.0;
        QTest::newRow("bike: resistance before control")
            << true << false << hex("0464") << hex("800405") << QByteArray() << QByteArray() << -1.0;
        QTest::newRow("bike: resistance 10")
            << true << true << hex("0464") << hex("800401") << hex("0764") << QByteArray() << 10.0;
        QTest::newRow("bike: resistance 25 is out of range")
            << true << true << hex("04ff") << hex("800403") << QByteArray() << QByteArray() << -1.0;
        QTest::newRow("bike: simulation at 1.5 %")
            << true << true << hex("11000096002833") << hex("801101") << hex("12000096002833") << QByteArray() << 6.0;
        QTest::newRow("bike: simulation too short")
            << true << true << hex("11000096") << hex("801103") << QByteArray() << QByteArray() << -1.0;
        QTest::newRow("bike: speed not supported")
            << true << true << hex("028403") << hex("800202") << QByteArray() << QByteArray() << -1.0;
        QTest::newRow("bike: power not supported")
            << true << false << hex("05c800") << hex("800502") << QByteArray() << QByteArray() << -1.0;
        QTest::newRow("bike: stop") << true << true << hex("0801") << hex("800801") << hex("0201") << QByteArray()
                                    << -1.0;
    }
    void requests()
    {
        QFETCH(bool, isBike);
        QFETCH(bool, control);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, training);
        QFETCH(double, reached);
        bringUp(isBike);
        QVERIFY(ready());
        if (control)
            QCOMPARE(ask(hex("00")), hex("800001"));
        const QByteArray trainingBefore = app->trainingStatus;
        QCOMPARE(ask(request), answer);
        if (!status.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(!app->statuses.isEmpty(), 2000);
            QCOMPARE(app->statuses.last(), status);
        }
        if (!training.isEmpty())
            QTRY_COMPARE_WITH_TIMEOUT(app->trainingStatus, training, 2000);
        // Nothing more arrives: a refused request changes nothing.
        QTest::qWait(200);
        QCOMPARE(app->statuses.size(), status.isEmpty() ? 0 : 1);
        if (training.isEmpty())
            QCOMPARE(app->trainingStatus, trainingBefore);
        if (isBike)
            QCOMPARE(bike->requestedResistance, tableRequest<int8_t>(reached));
        else
            QCOMPARE(request.at(0) == 0x03 ? belt->requestedInclination : belt->requestedSpeed,
                     tableRequest<double>(reached));
    }

    // Stop and start reach the machine as its own start and stop requests.
    void startAndStopReachTheMachine()
    {
        bringUp(false);
        QVERIFY(ready());
        QCOMPARE(ask(hex("00")), hex("800001"));
        QCOMPARE(ask(hex("07")), hex("800701"));
        QTRY_VERIFY_WITH_TIMEOUT(belt->startRequested, 2000);
        QCOMPARE(ask(hex("0801")), hex("800801"));
        QTRY_VERIFY_WITH_TIMEOUT(belt->stopRequested, 2000);
        QTRY_COMPARE_WITH_TIMEOUT(app->trainingStatus, hex("0001"), 2000);
        QVERIFY(log->contains("request to stop"));
    }

    // A start or stop made on the machine itself, which no request announced, is notified as the
    // user's with the Training Status it brings; one the application asked for is notified once,
    // when it answers, and not again when the machine follows.
    void machineStartsAndStopsNotified_data()
    {
        QTest::addColumn<bool>("isBike");
        QTest::newRow("treadmill") << false;
        QTest::newRow("bike") << true;
    }
    void machineStartsAndStopsNotified()
    {
        QFETCH(bool, isBike);
        bringUp(isBike);
        QVERIFY(ready());
        auto move = [&](bool moving) {
            if (isBike)
                bike->cadenceRpm = moving ? 80 : 0;
            else
                belt->speedKmh = moving ? 6 : 0;
        };
        const QString who = isBike ? QStringLiteral("virtualbike") : QStringLiteral("virtualtreadmill");

        move(true);
        QTRY_VERIFY_WITH_TIMEOUT(!app->statuses.isEmpty(), 3000);
        QCOMPARE(app->statuses, QList<QByteArray>{hex("04")});
        QTRY_COMPARE_WITH_TIMEOUT(app->trainingStatus, hex("000d"), 2000);
        QVERIFY(log->contains(who + " started on the machine"));
        // Still moving: nothing more.
        QTest::qWait(2200);
        QCOMPARE(app->statuses.size(), 1);

        move(false);
        QTRY_COMPARE_WITH_TIMEOUT(app->statuses.size(), 2, 3000);
        QCOMPARE(app->statuses.last(), hex("0201"));
        QTRY_COMPARE_WITH_TIMEOUT(app->trainingStatus, hex("0001"), 2000);
        QVERIFY(log->contains(who + " stopped on the machine"));

        // The application's start: its status comes with the answer, and the machine's start
        // that follows adds none; its stop likewise.
        QCOMPARE(ask(hex("00")), hex("800001"));
        QCOMPARE(ask(hex("07")), hex("800701"));
        QTRY_COMPARE_WITH_TIMEOUT(app->statuses.size(), 3, 2000);
        move(true);
        QTest::qWait(2200);
        QCOMPARE(ask(hex("0801")), hex("800801"));
        move(false);
        QTest::qWait(2200);
        QCOMPARE(app->statuses, (QList<QByteArray>{hex("04"), hex("0201"), hex("04"), hex("0201")}));
        QCOMPARE(log->count(who + " started on the machine"), 1);
    }

    // Control goes with the central that had it; the same database serves the next one.
    void controlEndsWithTheCentral()
    {
        bringUp(true);
        QVERIFY(ready());
        QCOMPARE(ask(hex("00")), hex("800001"));
        QCOMPARE(ask(hex("0464")), hex("800401"));
        const int connections = app->connections;
        app->disconnectFromPeer();
        QTRY_VERIFY_WITH_TIMEOUT(app->connections > connections && app->isReady(), 10000);
        QCOMPARE(ask(hex("0464")), hex("800405"));
        QCOMPARE(ask(hex("00")), hex("800001"));
        QCOMPARE(ask(hex("0464")), hex("800401"));
    }

    // In cadence-sensor mode the SC Control Point answers: a crank-only sensor at one location
    // supports none of its procedures.
    void scControlPointAnswers()
    {
        bringUp(true, true, true);
        QVERIFY(ready());
        QVERIFY(app->writeScControlPoint(hex("0100000000")));
        QTRY_COMPARE_WITH_TIMEOUT(app->scResponses.size(), 1, 2000);
        QCOMPARE(app->scResponses.first(), hex("100102"));
        QVERIFY(app->writeScControlPoint(hex("04")));
        QTRY_COMPARE_WITH_TIMEOUT(app->scResponses.size(), 2, 2000);
        QCOMPARE(app->scResponses.last(), hex("100402"));
    }
};

QTEST_GUILESS_MAIN(tst_fullftms)
#include "tst_fullftms.moc"
