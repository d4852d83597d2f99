// The user's limits on what may be asked of the machine: a training application's requests on the
// simulated air in both profiles (clamped and logged by default, refused with the complete one,
// whose published ranges say the limits), and a program's and a track's targets.
#include "bike.h"
#include "bluetooth.h"
#include "controlpoint.h"
#include "ftmscontrol.h"
#include "hexbytes.h"
#include "logcapture.h"
#include "quietapp.h"
#include "requestlimits.h"
#include "simradio.h"
#include "testmachine.h"
#include "trackfile.h"
#include "trainprogram.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualrig.h"
#include "virtualtreadmill.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

class tst_requestlimits : public QObject, relaybench<bluetoothdevice, relaydevice>
{
    Q_OBJECT

    QTemporaryDir dir;
    // What the case's PaceRelay and manager are made with.
    bridgeoptions options;

    void setLimits(double speed, double incline, int resistance)
    {
        requestlimits &l = options.limits;
        l.maxSpeed = speed;
        l.maxIncline = incline;
        l.maxResistance = resistance;
    }

    void bringUp(bool isBike, bool full)
    {
        options.fullFtms = full;
        if (isBike) {
            auto *b = new bike;
            machine = b;
            device = new virtualbike(b, false, true, 4, 1, nullptr, options);
        } else {
            auto *t = new treadmill;
            machine = t;
            device = new virtualtreadmill(t, true, nullptr, options);
        }
        log = new debuglines(device);
        app = new quietapp(air);
    }

    // Writes a request; with an answer expected, waits for it and returns "80 op result".
    QByteArray ask(const QByteArray &request, bool answered)
    {
        const int before = app->responses.size();
        if (!app->writeControlPoint(request))
            return QByteArray("no control point");
        if (!answered)
            return QByteArray();
        if (!QTest::qWaitFor([&] { return app->responses.size() > before; }, 3000))
            return QByteArray("no answer");
        const controlpoint::responseinfo r = app->responses.last();
        return controlpoint::response(r.requestOp, r.result);
    }

    // The request the machine holds, as "speed 12", "incline 5", "resistance 8", or "none".
    QString pending() const
    {
        if (auto *t = qobject_cast<treadmill *>(machine)) {
            if (t->requestedSpeed)
                return QStringLiteral("speed ") + QString::number(*t->requestedSpeed);
            if (t->requestedInclination)
                return QStringLiteral("incline ") + QString::number(*t->requestedInclination);
        }
        if (auto *b = qobject_cast<bike *>(machine))
            if (b->requestedResistance)
                return QStringLiteral("resistance ") + QString::number(*b->requestedResistance);
        return QStringLiteral("none");
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { openBench(); }
    void cleanup()
    {
        closeBench();
        options = bridgeoptions();
    }

    void applicationRequests_data()
    {
        QTest::addColumn<bool>("isBike");
        QTest::addColumn<bool>("full");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer"); // empty: the profile answers nothing
        QTest::addColumn<QString>("reaches");
        QTest::addColumn<QString>("logged"); // empty: no line about the limit

        // Limits in every row: 10 km/h, 4 %, level 8.
        const QByteArray none;
        QTest::newRow("default, speed above: clamped")
            << false << false << controlpoint::setTargetSpeed(15) << none << "speed 10"
            << "virtualtreadmill requested speed 15 above the limit 10, held to 10";
        QTest::newRow("default, speed at the limit")
            << false << false << controlpoint::setTargetSpeed(10) << none << "speed 10" << QString();
        QTest::newRow("default, incline above: clamped")
            << false << false << controlpoint::setTargetInclination(7.5) << none << "incline 4"
            << "virtualtreadmill requested incline 7.5 above the limit 4, held to 4";
        QTest::newRow("default, incline below")
            << false << false << controlpoint::setTargetInclination(3) << none << "incline 3" << QString();
        QTest::newRow("default, resistance above: clamped")
            << true << false << controlpoint::setTargetResistanceLevel(120) << hex("800401") << "resistance 8"
            << "virtualbike requested resistance 12 above the limit 8, held to 8";
        QTest::newRow("default, resistance below") << true << false << controlpoint::setTargetResistanceLevel(50)
                                                   << hex("800401") << "resistance 5" << QString();
        // 10 % with gain 1 and offset 4 is level 15.
        QTest::newRow("default, steep simulation: clamped")
            << true << false << controlpoint::indoorBikeSimulation(10) << hex("801101") << "resistance 8"
            << "virtualbike requested resistance 15 above the limit 8, held to 8";
        QTest::newRow("full, speed above: invalid parameter")
            << false << true << controlpoint::setTargetSpeed(15) << hex("800203") << "none"
            << "virtualtreadmill request above the user's limit refused 02 dc 05";
        QTest::newRow("full, speed at the limit")
            << false << true << controlpoint::setTargetSpeed(10) << hex("800201") << "speed 10" << QString();
        QTest::newRow("full, speed above the machine too: invalid, not the limit's doing")
            << false << true << controlpoint::setTargetSpeed(30) << hex("800203") << "none" << QString();
        QTest::newRow("full, incline above: invalid parameter")
            << false << true << controlpoint::setTargetInclination(4.1) << hex("800303") << "none"
            << "virtualtreadmill request above the user's limit refused 03 29 00";
        QTest::newRow("full, incline at the limit")
            << false << true << controlpoint::setTargetInclination(4) << hex("800301") << "incline 4" << QString();
        QTest::newRow("full, resistance above: invalid parameter")
            << true << true << controlpoint::setTargetResistanceLevel(90) << hex("800403") << "none"
            << "virtualbike request above the user's limit refused 04 5a";
        QTest::newRow("full, resistance at the limit") << true << true << controlpoint::setTargetResistanceLevel(80)
                                                       << hex("800401") << "resistance 8" << QString();
        // A grade is no resistance: it is taken, and the level it gives is held.
        QTest::newRow("full, steep simulation: clamped")
            << true << true << controlpoint::indoorBikeSimulation(10) << hex("801101") << "resistance 8"
            << "virtualbike requested resistance 15 above the limit 8, held to 8";
    }
    void applicationRequests()
    {
        QFETCH(bool, isBike);
        QFETCH(bool, full);
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QFETCH(QString, reaches);
        QFETCH(QString, logged);
        setLimits(10, 4, 8);
        bringUp(isBike, full);
        QVERIFY(ready());
        if (full)
            QCOMPARE(ask(controlpoint::requestControl(), true), hex("800001"));
        QCOMPARE(ask(request, !answer.isEmpty()), answer);
        if (reaches == QLatin1String("none")) {
            // Answered: whatever the profile did is done.
            QCOMPARE(pending(), reaches);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(pending(), reaches, 3000);
        }
        const int aboutLimits = log->countStartingWith(QStringLiteral("virtualtreadmill requested ")) +
                                log->countStartingWith(QStringLiteral("virtualbike requested ")) +
                                log->countStartingWith(QStringLiteral("virtualtreadmill request above")) +
                                log->countStartingWith(QStringLiteral("virtualbike request above"));
        if (logged.isEmpty()) {
            QCOMPARE(aboutLimits, 0);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(log->contains(logged), 3000);
            QCOMPARE(aboutLimits, 1);
        }
    }

    void publishedRanges_data()
    {
        QTest::addColumn<bool>("isBike");
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("incline");
        QTest::addColumn<int>("resistance");
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<QByteArray>("range2");
        // Minimum, maximum, increment, 16 bits each.
        QTest::newRow("treadmill, no limits")
            << false << -1.0 << -1.0 << -1 << hex("640098080a00") << hex("000096000100");
        QTest::newRow("treadmill, 12.5 km/h and 6 %")
            << false << 12.5 << 6.0 << -1 << hex("6400e2040a00") << hex("00003c000100");
        QTest::newRow("treadmill, level belt")
            << false << -1.0 << 0.0 << -1 << hex("640098080a00") << hex("000000000100");
        QTest::newRow("treadmill, limits above the machine's")
            << false << 30.0 << 20.0 << -1 << hex("640098080a00") << hex("000096000100");
        QTest::newRow("bike, no limits") << true << -1.0 << -1.0 << -1 << hex("0a0096000a00") << QByteArray();
        QTest::newRow("bike, level 8") << true << -1.0 << -1.0 << 8 << hex("0a0050000a00") << QByteArray();
    }
    void publishedRanges()
    {
        QFETCH(bool, isBike);
        QFETCH(double, speed);
        QFETCH(double, incline);
        QFETCH(int, resistance);
        QFETCH(QByteArray, range);
        QFETCH(QByteArray, range2);
        setLimits(speed, incline, resistance);
        bringUp(isBike, true);
        QVERIFY(ready());
        if (isBike) {
            QCOMPARE(app->resistanceRange, range);
        } else {
            QCOMPARE(app->speedRange, range);
            QCOMPARE(app->inclinationRange, range2);
        }
    }

    // The default profile publishes what it always did, limits or not.
    void defaultProfileKeepsItsBytes()
    {
        setLimits(10, 4, 8);
        bringUp(true, false);
        QVERIFY(ready());
        QCOMPARE(app->resistanceRange, hex("0a0096000a00"));
    }

    void programAndTrack_data()
    {
        QTest::addColumn<bool>("track");
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("incline");
        QTest::addColumn<QStringList>("trace");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("program, no limits")
            << false << -1.0 << -1.0 << QStringList{"1 speedinclination 14 6", "2 inclination 2"} << QStringList();
        QTest::newRow("program, speed and incline above")
            << false << 10.0 << 4.0 << QStringList{"1 speedinclination 10 4", "2 inclination 2"}
            << QStringList{"trainprogram speed 14 above the limit 10, held to 10",
                           "trainprogram incline 6 above the limit 4, held to 4"};
        QTest::newRow("program, inclination-only row above")
            << false << 20.0 << 1.5 << QStringList{"1 speedinclination 14 1.5", "2 inclination 1.5"}
            << QStringList{"trainprogram incline 6 above the limit 1.5, held to 1.5",
                           "trainprogram incline 2 above the limit 1.5, held to 1.5"};
        // 12 km/h for a minute, climbing 20 m in its 200 m: one row at 10 %.
        QTest::newRow("track, no limits")
            << true << -1.0 << -1.0 << QStringList{"1 speedinclination 12 10"} << QStringList();
        QTest::newRow("track, speed and incline above")
            << true << 8.5 << 3.0 << QStringList{"1 speedinclination 8.5 3"}
            << QStringList{"trainprogram speed 12 above the limit 8.5, held to 8.5",
                           "trainprogram incline 10 above the limit 3, held to 3"};
    }
    void programAndTrack()
    {
        QFETCH(bool, track);
        QFETCH(double, speed);
        QFETCH(double, incline);
        QFETCH(QStringList, trace);
        QFETCH(QStringList, logged);
        setLimits(speed, incline, -1);
        const QString file = dir.filePath(track ? QStringLiteral("t.gpx") : QStringLiteral("p.xml"));
        const QByteArray program = "<rows><row duration=\"00:00:02\" speed=\"14\" inclination=\"6\" forcespeed=\"1\"/>"
                                   "<row duration=\"00:00:02\" speed=\"6\" inclination=\"2\" forcespeed=\"0\"/></rows>";
        QVERIFY(writeFile(file, track ? gpxDocument(straightTrack(61, 12, 20.0 / 60)) : program));
        machinerig rig;
        rig.manager->setOptions(options);
        QVERIFY(rig.waitForDriver());
        testtreadmill *t = rig.treadmillDriver();
        QVERIFY(t);
        t->speed = 5;
        std::unique_ptr<trainprogram> p(trainprogram::open(file, rig.manager.get()));
        QVERIFY(p);
        p->timer.stop();
        p->trainProgramSignals();
        p->restart();
        logcapture capture;
        capture.clear();
        QStringList seen;
        for (int i = 1; i <= 3; ++i) {
            const int before = t->calls.size();
            p->scheduler();
            for (int c = before; c < t->calls.size(); ++c)
                seen << QString::number(i) + QLatin1Char(' ') + t->calls.at(c);
        }
        QCOMPARE(seen, trace);
        for (const QString &line : logged)
            QCOMPARE(capture.count(line), 1);
        QCOMPARE(capture.count(QStringLiteral("above the limit")), logged.size());
    }
};

QTEST_GUILESS_MAIN(tst_requestlimits)
#include "tst_requestlimits.moc"
