// The dashboard controller over stand-in machines on the simulated air: tiles, units, the
// signal icon, the buttons and program loading.
#include "airscope.h"
#include "dataobject.h"
#include "diskfile.h"
#include "domyosbike.h"
#include "domyosframes.h"
#include "domyostreadmill.h"
#include "fakemachines.h"
#include "homeform.h"
#include "leperipheral.h"
#include "logcapture.h"
#include "requestvalues.h"
#include "samplepair.h"
#include "settingssandbox.h"
#include "simdomyosbike.h"
#include "simdomyostreadmill.h"
#include "simheartstrap.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "trainprogram.h"
#include "trainrow.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"
#include "workoutrecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>

#include <memory>

static settingssandbox sandbox;

class tst_homeform : public QObject
{
    Q_OBJECT

    airscope air;
    std::unique_ptr<fakemachines> machines;
    std::unique_ptr<sampleperipheral> machine;
    std::unique_ptr<bluetooth> manager;
    std::unique_ptr<QQmlApplicationEngine> engine;
    homeform *form = nullptr;

    // A manager, a controller over an engine without documents, and a machine on the air whose
    // driver the manager has created.
    bool bringUp(const QString &machineName, bool milesUnit, qint16 rssi = -50)
    {
        delete form;
        form = nullptr;
        QSettings().setValue(QStringLiteral("miles_unit"), milesUnit);
        machine.reset(new sampleperipheral(machineName));
        air->setRssi(machine->controller->localAddress(), rssi);
        manager.reset(new bluetooth(true, QString()));
        machines->installOn(*manager);
        engine.reset(new QQmlApplicationEngine);
        form = new homeform(engine.get(), manager.get());
        QSignalSpy connectedSpy(manager.get(), &bluetooth::deviceConnected);
        return connectedSpy.wait(3000) && manager->device();
    }

    DataObject *tile(const QString &id)
    {
        for (QObject *o : form->tiles) {
            auto *d = static_cast<DataObject *>(o);
            if (d->tileId == id)
                return d;
        }
        return nullptr;
    }

    QStringList tileIds()
    {
        QStringList ids;
        for (QObject *o : form->tiles)
            ids << static_cast<DataObject *>(o)->tileId;
        return ids;
    }

    void refresh() { QMetaObject::invokeMethod(form, "update"); }

    QTemporaryDir scratch;

    static trainrow row(int seconds, double speed, double inclination)
    {
        trainrow r;
        r.duration = QTime(0, 0).addSecs(seconds);
        r.speed = speed;
        r.inclination = inclination;
        r.forcespeed = true;
        return r;
    }

    QString copyAs(const QString &source, const QString &name)
    {
        const QString target = scratch.filePath(name);
        QFile::remove(target);
        QFile::copy(source, target);
        return target;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setOrganizationName(QStringLiteral("Moorvale"));
        QCoreApplication::setApplicationName(QStringLiteral("Kestrun"));
    }

    void init()
    {
        air.renew();
        machines.reset(new fakemachines);
    }

    void cleanup()
    {
        // The controller lives for the process in the program; here it goes before its engine.
        delete form;
        form = nullptr;
        engine.reset();
        manager.reset();
        machine.reset();
        machines.reset();
        air.reset();
    }

    // The dashboard's line of where the bridge stands follows the manager.
    void stackStateFollowsTheManager()
    {
        manager.reset(new bluetooth(true, QString()));
        engine.reset(new QQmlApplicationEngine);
        form = new homeform(engine.get(), manager.get());
        QCOMPARE(form->stackState(), QStringLiteral("searching for the machine"));
        QSignalSpy changed(form, &homeform::stackStateChanged);
        air->restartStack(300);
        QCOMPARE(form->stackState(), QStringLiteral("Bluetooth stack restarting"));
        QTRY_COMPARE(form->stackState(), QStringLiteral("searching for the machine"));
        QCOMPARE(changed.count(), 2);
    }

    void beforeAnyMachine()
    {
        manager.reset(new bluetooth(true, QString()));
        machines->installOn(*manager);
        engine.reset(new QQmlApplicationEngine);
        form = new homeform(engine.get(), manager.get());
        QCOMPARE(form->info(), QString("Connecting..."));
        QCOMPARE(engine->rootContext()->contextProperty("rootItem").value<QObject *>(), form);
        QVERIFY(!engine->rootContext()->contextProperty("appModel").isValid());
        QVERIFY(form->tiles.isEmpty());
        QCOMPARE(form->signal(), QString("icons/icons/signal-1.png"));
        QVERIFY(!form->getZwift());

        // Searching: the Bluetooth icon is on, off, on, ... one step per refresh.
        QSignalSpy deviceSpy(form, &homeform::changeOfdevice);
        QList<bool> shown;
        for (int i = 0; i < 4; ++i) {
            shown << form->getDevice();
            QCOMPARE(form->getDevice(), shown.last()); // reading does not change it
            refresh();
        }
        QCOMPARE(shown, QList<bool>({true, false, true, false}));
        QCOMPARE(deviceSpy.size(), 4);
        QVERIFY(form->sessionLines.isEmpty());

        // The refresh timer runs by itself.
        QVERIFY(deviceSpy.wait(2500));
    }

    void treadmillTiles_data()
    {
        QTest::addColumn<bool>("milesUnit");
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QString>("speedText");
        QTest::addColumn<QString>("odometerText");
        QTest::addColumn<QString>("paceText");
        QTest::newRow("km") << false
                            << QStringList{"Speed (km/h)",   "Inclination (%)", "Moving time", "Distance (km)",
                                           "Pace (min/km)",  "Heart (bpm)",     "Power (W)",   "Calories (kcal)",
                                           "Elev. Gain (m)", "Fan Speed"}
                            << "10.00"
                            << "5.00"
                            << "6:00";
        // 6:00 a km is 9:39 a mile.
        QTest::newRow("miles") << true
                               << QStringList{"Speed (mi/h)",   "Inclination (%)", "Moving time", "Distance (mi)",
                                              "Pace (min/mi)",  "Heart (bpm)",     "Power (W)",   "Calories (kcal)",
                                              "Elev. Gain (m)", "Fan Speed"}
                               << "6.21"
                               << "3.11"
                               << "9:39";
    }

    void treadmillTiles()
    {
        QFETCH(bool, milesUnit);
        QFETCH(QStringList, captions);
        QFETCH(QString, speedText);
        QFETCH(QString, odometerText);
        QFETCH(QString, paceText);
        QVERIFY(bringUp(QStringLiteral("Domyos-TC-0398"), milesUnit));
        QCOMPARE(tileIds(), QStringList({"speed", "inclination", "elapsed", "odometer", "pace", "heart", "watt",
                                         "calories", "elevation", "fan"}));
        QStringList shownCaptions;
        for (QObject *o : form->tiles)
            shownCaptions << static_cast<DataObject *>(o)->name();
        QCOMPARE(shownCaptions, captions);
        QCOMPARE(tile("speed")->icon(), QString("icons/icons/speed.png"));
        QCOMPARE(tile("heart")->icon(), QString("icons/icons/heart_red.png"));
        QCOMPARE(tile("elevation")->icon(), QString("icons/icons/elevationgain.png"));
        QCOMPARE(tile("elapsed")->icon(), QString("icons/icons/elapsed.png"));
        QVERIFY(tile("speed")->writable() && tile("inclination")->writable() && tile("fan")->writable());
        QVERIFY(!tile("watt")->writable() && !tile("pace")->writable() && !tile("elapsed")->writable());
        QCOMPARE(tile("elapsed")->value(), QString("0:00"));
        QCOMPARE(tile("pace")->value(), QString("0:00"));

        const QVariant model = engine->rootContext()->contextProperty("appModel");
        QCOMPARE(model.value<QList<QObject *>>(), form->tiles);

        auto *t = static_cast<faketreadmill *>(manager->device());
        t->speedKmh = 10;
        t->inclinationPercent = 2.7;
        t->elevationMeters = 12.34;
        t->distanceKm = 5;
        t->caloriesKcal = 123.6;
        t->heartBpm = 141;
        t->fanLevel = 3;
        // The moving time is the driver's: it counts only while the belt moves.
        t->elapsedSeconds = 3725.6;
        refresh();
        QCOMPARE(tile("speed")->value(), speedText);
        QCOMPARE(tile("odometer")->value(), odometerText);
        QCOMPARE(tile("pace")->value(), paceText);
        QCOMPARE(tile("elapsed")->value(), QString("1:02:05"));
        QCOMPARE(tile("inclination")->value(), QString("2.7"));
        QCOMPARE(tile("elevation")->value(), QString("12.3"));
        QCOMPARE(tile("calories")->value(), QString("124"));
        QCOMPARE(tile("heart")->value(), QString("141"));
        QCOMPARE(tile("fan")->value(), QString("3"));
        // 10 km/h at 2.7 %: 196 W of running plus the climb of a 75 kg runner.
        QCOMPARE(tile("watt")->value(), QString::number(t->watts(75)));

        // The sample keeps km/h and km whatever the display shows.
        QCOMPARE(form->sessionLines.size(), 1);
        const SessionLine &s = form->sessionLines.last();
        QCOMPARE(s.speed, 10.0);
        QCOMPARE(s.inclination, 2.7);
        QCOMPARE(s.distance, 5.0);
        QCOMPARE(int(s.watt), int(t->watts(75)));
        QCOMPARE(int(s.resistance), 0);
        QCOMPARE(int(s.heart), 141);
        QCOMPARE(s.pace, 360.0); // seconds a km
        QVERIFY(qAbs(s.timeMs - QDateTime::currentMSecsSinceEpoch()) < 5000);

        t->inclinationPercent = 0;
        refresh();
        QCOMPARE(tile("watt")->value(), QString("196"));
        QCOMPARE(tile("inclination")->value(), QString("0.0"));
    }

    // The drawer's Export writes the workout so far; the popup's text says where, or why not.
    void exportWorkout()
    {
        QVERIFY(bringUp(QStringLiteral("Domyos-TC-0398"), false));
        QSignalSpy status(form, &homeform::programStatusChanged);
        form->exportWorkout();
        QCOMPARE(form->programStatus(), QString("Workouts are not recorded (-no-workouts)"));
        QTemporaryDir workouts;
        manager->recordWorkouts(workouts.path());
        form->exportWorkout();
        QCOMPARE(form->programStatus(), QString("No workout yet: it starts when the machine moves"));
        static_cast<faketreadmill *>(manager->device())->speedKmh = 10;
        workoutrecorder *recorder = manager->recorder();
        QTRY_VERIFY_WITH_TIMEOUT(recorder->current().samples.size() >= 1, 10000);
        form->exportWorkout();
        const QString base = recorder->lastWritten();
        QVERIFY(base.startsWith(workouts.path() + "/workout-"));
        QCOMPARE(form->programStatus(), "Saved as " + base + ".fit and .tcx");
        QCOMPARE(status.count(), 3);
        QVERIFY(QFile::exists(base + ".fit") && QFile::exists(base + ".tcx"));
        recorder->finish();
    }

    // A workout that does not reach the disk: the banner's text says it at once, the export's
    // popup says why, and a tap on the banner puts it away.
    void workoutNotSavedBanner()
    {
        QVERIFY(bringUp(QStringLiteral("Domyos-TC-0398"), false));
        QSignalSpy changed(form, &homeform::workoutFailureChanged);
        QCOMPARE(form->workoutFailure(), QString());
        QTemporaryDir workouts;
        manager->recordWorkouts(workouts.path());
        workoutrecorder *recorder = manager->recorder();
        diskfile::setSpaceLeft(0);
        static_cast<faketreadmill *>(manager->device())->speedKmh = 10;
        QVERIFY(changed.wait(10000));
        QVERIFY2(form->workoutFailure().startsWith("workout journal cannot be written: " + workouts.path()) &&
                     form->workoutFailure().endsWith(": No space left on device"),
                 qPrintable(form->workoutFailure()));
        QCOMPARE(form->property("workoutFailure").toString(), form->workoutFailure());
        form->exportWorkout();
        QVERIFY2(form->programStatus().startsWith("Not saved: workout cannot be written: "),
                 qPrintable(form->programStatus()));
        QCOMPARE(form->workoutFailure(), form->programStatus().mid(int(qstrlen("Not saved: "))));
        form->dismissWorkoutFailure();
        QCOMPARE(form->workoutFailure(), QString());
        diskfile::setSpaceLeft(-1);
        recorder->finish();
        QVERIFY(!recorder->lastWritten().isEmpty());
    }

    void milesSwitchedWhileRunning()
    {
        QVERIFY(bringUp(QStringLiteral("Domyos-TC-0398"), false));
        auto *t = static_cast<faketreadmill *>(manager->device());
        t->speedKmh = 10;
        refresh();
        QCOMPARE(tile("speed")->value(), QString("10.00"));
        QSignalSpy renamed(tile("speed"), &DataObject::nameChanged);
        QSettings().setValue(QStringLiteral("miles_unit"), true);
        refresh();
        QCOMPARE(tile("speed")->value(), QString("6.21"));
        QCOMPARE(tile("pace")->value(), QString("9:39"));
        QCOMPARE(tile("watt")->value(), QString("196"));
        // The captions say the unit the values are in.
        QCOMPARE(tile("speed")->name(), QString("Speed (mi/h)"));
        QCOMPARE(tile("odometer")->name(), QString("Distance (mi)"));
        QCOMPARE(tile("pace")->name(), QString("Pace (min/mi)"));
        QCOMPARE(renamed.count(), 1);
        refresh();
        QCOMPARE(renamed.count(), 1);
        QSettings().setValue(QStringLiteral("miles_unit"), false);
        refresh();
        QCOMPARE(tile("pace")->value(), QString("6:00"));
        QCOMPARE(tile("speed")->name(), QString("Speed (km/h)"));
    }

    // Where the program stands, in the dashboard's words and unit; the samples carry its targets.
    void programProgress()
    {
        QVERIFY(bringUp(QStringLiteral("Domyos-TC-0398"), false));
        QSignalSpy changed(form, &homeform::programProgressChanged);
        refresh();
        QCOMPARE(form->programRow(), QString());
        QVERIFY(std::isnan(form->sessionLines.last().targetSpeed));

        const QString file = scratch.filePath(QStringLiteral("progress.xml"));
        trainprogram({row(600, 6, 0), row(300, 12, 2), row(1200, 9, 0)}, nullptr).save(file);
        QMetaObject::invokeMethod(form, "trainprogram_open_clicked", Q_ARG(QUrl, QUrl::fromLocalFile(file)));
        QTRY_COMPARE(form->activeProgram->rows.size(), 3);
        refresh();
        QCOMPARE(form->programRow(), QString("1 of 3"));
        QCOMPARE(form->programRowLeft(), QString("10:00"));
        QCOMPARE(form->programLeft(), QString("35:00"));
        QCOMPARE(form->programNext(), QString("12 km/h, 2 %"));
        QCOMPARE(form->programDistanceLeft(), QString("5.00 km"));
        // Loaded, not started: it asks nothing yet.
        QVERIFY(std::isnan(form->sessionLines.last().targetSpeed));

        // Two and a half minutes into its second row (the belt stands, so the scheduler waits).
        form->activeProgram->started = true;
        form->activeProgram->currentRow = 1;
        form->activeProgram->rowElapsedSeconds = 150;
        refresh();
        QCOMPARE(form->programRow(), QString("2 of 3"));
        QCOMPARE(form->programRowLeft(), QString("2:30"));
        QCOMPARE(form->programLeft(), QString("22:30"));
        QCOMPARE(form->programNext(), QString("9 km/h, 0 %"));
        QCOMPARE(form->programDistanceLeft(), QString("3.50 km"));
        QCOMPARE(form->sessionLines.last().targetSpeed, 12.0);
        QCOMPARE(form->sessionLines.last().targetInclination, 2.0);

        QSettings().setValue(QStringLiteral("miles_unit"), true);
        refresh();
        QCOMPARE(form->programNext(), QString("5.6 mi/h, 0 %"));
        QCOMPARE(form->programDistanceLeft(), QString("2.17 mi"));
        // The samples stay in km/h.
        QCOMPARE(form->sessionLines.last().targetSpeed, 12.0);

        form->activeProgram->ended = true;
        refresh();
        QCOMPARE(form->programRow(), QString("done"));
        QCOMPARE(form->programLeft(), QString("0:00"));
        QCOMPARE(form->programNext(), QString());
        QVERIFY(changed.count() >= 4);
    }

    // The heart rate of a strap shows under the strap's name while the strap is the one counted.
    void heartRateFromTheStrap()
    {
        QVERIFY(bringUp(QStringLiteral("Domyos-TC-0398"), false));
        manager->setScanSpacing(200, 1000);
        manager->followHeartStrap(QStringLiteral("any"));
        refresh();
        QCOMPARE(tile("heart")->name(), QString("Heart (bpm)"));
        simheartstrap strap;
        strap.holdBpm(137);
        QTRY_COMPARE_WITH_TIMEOUT((refresh(), tile("heart")->value()), QString("137"), 10000);
        QCOMPARE(tile("heart")->name(), "Heart (bpm), " + strap.name());
        // Off the chest, the machine's value again, under the plain caption.
        strap.setContact(false);
        QTRY_COMPARE_WITH_TIMEOUT((refresh(), tile("heart")->name()), QString("Heart (bpm)"), 10000);
        QCOMPARE(tile("heart")->value(), QString("0"));
    }

    void standingTreadmill()
    {
        QVERIFY(bringUp(QStringLiteral("Domyos-TC-0398"), false));
        refresh();
        QCOMPARE(tile("pace")->value(), QString("0:00"));
        QCOMPARE(tile("watt")->value(), QString("0"));
        QCOMPARE(form->sessionLines.last().pace, 0.0);

        // Below 1 km/h the pace has no m:ss form; the tile goes blank and the figure stays 0.
        static_cast<treadmill *>(manager->device())->speedKmh = 0.5;
        refresh();
        QCOMPARE(tile("pace")->value(), QString());
        QCOMPARE(form->sessionLines.last().pace, 0.0);
    }

    void bikeTiles()
    {
        QVERIFY(bringUp(QStringLiteral("Domyos-Bike-4213"), false));
        QCOMPARE(tileIds(), QStringList({"speed", "resistance", "elapsed", "odometer", "watt", "heart", "cadence",
                                         "calories", "elevation", "fan"}));
        QCOMPARE(tile("cadence")->name(), QString("Cadence (rpm)"));
        QCOMPARE(tile("resistance")->name(), QString("Resistance (level)"));
        QVERIFY(tile("resistance")->writable());
        QVERIFY(!tile("cadence")->writable());
        auto *b = static_cast<fakebike *>(manager->device());
        b->speedKmh = 25.5;
        b->cadenceRpm = 82;
        b->resistanceLevel = 7;
        b->power = 300;
        b->heartBpm = 120;
        refresh();
        QCOMPARE(tile("speed")->value(), QString("25.50"));
        QCOMPARE(tile("cadence")->value(), QString("82"));
        QCOMPARE(tile("resistance")->value(), QString("7"));
        QCOMPARE(tile("watt")->value(), QString("300"));
        QCOMPARE(tile("elevation")->value(), QString("0")); // not a bike's value: left as it was
        const SessionLine &s = form->sessionLines.last();
        QCOMPARE(int(s.inclination), 0);
        QCOMPARE(s.pace, 0.0);
        QCOMPARE(int(s.resistance), 7);
        QCOMPARE(int(s.watt), 300);
        QCOMPARE(int(s.heart), 120);
    }

    void signalIcon_data()
    {
        QTest::addColumn<int>("rssi");
        QTest::addColumn<QString>("icon");
        QTest::newRow("-39") << -39 << "icons/icons/signal-3.png";
        QTest::newRow("-40") << -40 << "icons/icons/signal-2.png";
        QTest::newRow("-59") << -59 << "icons/icons/signal-2.png";
        QTest::newRow("-60") << -60 << "icons/icons/signal-1.png";
        QTest::newRow("-90") << -90 << "icons/icons/signal-1.png";
    }

    void signalIcon()
    {
        QFETCH(int, rssi);
        QFETCH(QString, icon);
        QVERIFY(bringUp(QStringLiteral("Domyos-TC-0398"), false, qint16(rssi)));
        QCOMPARE(int(manager->device()->deviceInfo.rssi()), rssi);
        QSignalSpy signalSpy(form, &homeform::signalChanged);
        refresh();
        QCOMPARE(signalSpy.size(), 1);
        QCOMPARE(signalSpy.first().first().toString(), icon);
        QCOMPARE(form->property("signal").toString(), icon);
    }

    void treadmillButtons()
    {
        logcapture log;
        log.clear();
        QVERIFY(bringUp(QStringLiteral("Domyos-TC-0398"), true));
        auto *t = static_cast<faketreadmill *>(manager->device());
        t->speedKmh = 10;
        t->inclinationPercent = 3;

        // Steps are in km/h also when the dashboard shows miles.
        QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, "speed_plus"));
        QCOMPARE(t->requestedSpeed, std::optional<double>(10.5));
        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "speed_minus"));
        QCOMPARE(t->requestedSpeed, std::optional<double>(9.5));
        QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, "inclination_plus"));
        QCOMPARE(t->requestedInclination, std::optional<double>(3.5));
        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "inclination_minus"));
        QCOMPARE(t->requestedInclination, std::optional<double>(2.5));
        // Minus at a standing belt or a level one asks for nothing below them.
        t->speedKmh = 0.2;
        t->inclinationPercent = 0;
        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "speed_minus"));
        QCOMPARE(t->requestedSpeed, std::optional<double>(0.0));
        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "inclination_minus"));
        QCOMPARE(t->requestedInclination, std::optional<double>(0.0));
        t->speedKmh = 10;
        t->inclinationPercent = 3;
        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "speed_minus"));
        QCOMPARE(t->requestedSpeed, std::optional<double>(9.5));

        // The fan steps in 8 bits: minus at 0 asks for 255.
        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "fan_minus"));
        t->fanLevel = 4;
        QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, "fan_plus"));
        QCOMPARE(t->fanRequests, QList<int>({255, 5}));

        // A treadmill has no resistance: nothing is asked of it.
        QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, "resistance_plus"));
        QCOMPARE(t->requestedSpeed, std::optional<double>(9.5));
        QCOMPARE(t->fanRequests.size(), 2);

        QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, "watt_plus"));
        QVERIFY(log.contains("\"watt_plus\" not handled"));

        QMetaObject::invokeMethod(form, "Start");
        QCOMPARE(t->starts, 1);
        QVERIFY(t->startRequested);
        QMetaObject::invokeMethod(form, "Stop");
        QCOMPARE(t->stops, 1);
        QVERIFY(t->stopRequested);
    }

    void bikeButtons()
    {
        QVERIFY(bringUp(QStringLiteral("Domyos-Bike-4213"), false));
        auto *b = static_cast<fakebike *>(manager->device());
        b->speedKmh = 20;
        b->resistanceLevel = 127;

        // Speed and inclination are a treadmill's: on a bike, plus and minus change nothing, and
        // the name is still one the dashboard knows.
        logcapture log;
        log.clear();
        QVERIFY(tile("speed")->writable()); // the bike's speed tile shows the buttons all the same
        QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, "speed_plus"));
        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "speed_minus"));
        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "inclination_minus"));
        QVERIFY(!b->requestedResistance);
        QVERIFY(b->fanRequests.isEmpty());
        QVERIFY(!b->startRequested);
        QVERIFY(!b->stopRequested);
        QCOMPARE(b->speedKmh, 20.0);
        QCOMPARE(log.count("not handled"), 0);

        // Resistance steps go to the request, not held to the user's limits, but they stop at the
        // levels the bikes have, 1 to 15, even from a level read out of them.
        QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, "resistance_plus"));
        QCOMPARE(b->requestedResistance, std::optional<int8_t>(15));
        b->resistanceLevel = 5;
        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "resistance_minus"));
        QCOMPARE(b->requestedResistance, std::optional<int8_t>(4));
        b->resistanceLevel = 1;
        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "resistance_minus"));
        QCOMPARE(b->requestedResistance, std::optional<int8_t>(1));

        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "fan_minus"));
        QCOMPARE(b->fanRequests, QList<int>({255}));
    }

    void buttonsWithoutMachine()
    {
        logcapture log;
        log.clear();
        manager.reset(new bluetooth(true, QString()));
        machines->installOn(*manager);
        engine.reset(new QQmlApplicationEngine);
        form = new homeform(engine.get(), manager.get());
        for (const char *name : {"speed_plus", "inclination_minus", "resistance_plus", "fan_minus"}) {
            QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, name));
            QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, name));
        }
        QMetaObject::invokeMethod(form, "Start");
        QMetaObject::invokeMethod(form, "Stop");
        QCOMPARE(log.count("not handled"), 0);
        refresh();
        QVERIFY(form->sessionLines.isEmpty());
    }

    void deviceNames()
    {
        manager.reset(new bluetooth(true, QString()));
        machines->installOn(*manager);
        engine.reset(new QQmlApplicationEngine);
        form = new homeform(engine.get(), manager.get());
        QSignalSpy infoSpy(form, &homeform::infoChanged);
        emit manager->deviceFound(QStringLiteral("   "));
        emit manager->deviceFound(QString());
        QCOMPARE(infoSpy.size(), 0);
        QCOMPARE(form->info(), QString("Connecting..."));
        emit manager->deviceFound(QStringLiteral(" Domyos-TC-0398 "));
        QCOMPARE(infoSpy.size(), 1);
        QCOMPARE(form->info(), QString(" Domyos-TC-0398  found"));
        QCOMPARE(infoSpy.first().first().toString(), form->info());
        emit manager->deviceFound(QStringLiteral("\t"));
        QCOMPARE(form->info(), QString(" Domyos-TC-0398  found"));
    }

    void programFiles_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("status");
        const QString fixtures = QStringLiteral(KESTRUN_FIXTURES "/dashboard/");
        const QString done = QStringLiteral("Program has been loaded correctly. Press start to begin!");
        QTest::newRow("xml file") << QUrl::fromLocalFile(fixtures + "intervals.xml") << true << 2 << done;
        QTest::newRow("xml resource") << QUrl(QStringLiteral("qrc:/fixtures/dashboard/intervals.xml")) << true << 2
                                      << done;
        QTest::newRow("gpx file") << QUrl::fromLocalFile(fixtures + "hill.gpx") << true << 1 << done;
        QTest::newRow("upper-case GPX") << QUrl::fromLocalFile(copyAs(fixtures + "hill.gpx", "HILL.GPX")) << true << 1
                                        << done;
        QTest::newRow("other ending") << QUrl::fromLocalFile(copyAs(fixtures + "intervals.xml", "intervals.txt"))
                                      << false << 0
                                      << "Program not loaded: intervals.txt is neither a program (.xml) nor a GPX "
                                         "track (.gpx).";
        QTest::newRow("nothing chosen") << QUrl() << false << 0 << "Program not loaded: no file was chosen.";
        QTest::newRow("missing file") << QUrl::fromLocalFile(scratch.filePath("gone.xml")) << true << 0
                                      << "No rows could be read from gone.xml: the program is now empty.";
    }

    void programFiles()
    {
        QFETCH(QUrl, url);
        QFETCH(bool, loaded);
        QFETCH(int, rows);
        QFETCH(QString, status);
        logcapture log;
        log.clear();
        QVERIFY(bringUp(QStringLiteral("Domyos-TC-0398"), false));
        trainprogram *before = form->activeProgram;
        QVERIFY(before);
        QVERIFY(log.contains("trainProgram associated to a device")); // the empty program, at connection
        log.clear();

        QSignalSpy told(form, &homeform::programStatusChanged);
        QMetaObject::invokeMethod(form, "trainprogram_open_clicked", Q_ARG(QUrl, url));
        QVERIFY(log.contains("trainprogram_open_clicked"));
        // Every choice is answered, and the answer says what became of the file; a file that is
        // read is said to be loading first, as it is read away from the event loop.
        if (loaded) {
            QCOMPARE(told.size(), 1);
            QCOMPARE(told.first().first().toString(),
                     "Loading " + QFileInfo(QQmlFile::urlToLocalFileOrQrc(url)).fileName() + "...");
            QTRY_COMPARE_WITH_TIMEOUT(told.size(), 2, 10000);
        } else {
            QCOMPARE(told.size(), 1);
        }
        QCOMPARE(form->property("programStatus").toString(), status);
        if (!loaded) {
            QCOMPARE(log.contains("trainprogram not loaded, unsupported file ending"), !url.isEmpty());
            QCOMPARE(form->activeProgram, before);
            QVERIFY(!log.contains("trainProgram associated to a device"));
            return;
        }
        QVERIFY(form->activeProgram != before);
        QCOMPARE(form->activeProgram->rows.size(), rows);
        QVERIFY(log.contains("trainProgram associated to a device"));
        if (rows == 0)
            return;
        if (url.path().endsWith("gpx", Qt::CaseInsensitive)) {
            // One minute of track: 200 m climbing 10 m, imposed as speed and slope.
            const trainrow &r = form->activeProgram->rows.first();
            QCOMPARE(r.duration, QTime(0, 1, 0));
            QVERIFY(r.forcespeed);
            QVERIFY2(qAbs(r.speed - 12.0) < 0.05, qPrintable(QString::number(r.speed)));
            QVERIFY2(qAbs(r.inclination - 5.0) < 0.05, qPrintable(QString::number(r.inclination)));
        } else {
            QCOMPARE(form->activeProgram->rows.at(1).duration, QTime(0, 2, 30));
            QCOMPARE(form->activeProgram->rows.at(1).speed, 11.5);
            QVERIFY(!form->activeProgram->rows.at(1).forcespeed);
        }

        // The new program drives this machine.
        auto *t = static_cast<treadmill *>(manager->device());
        emit form->activeProgram->changeSpeedAndInclination(7.5, 2);
        QCOMPARE(t->requestedSpeed, std::optional<double>(7.5));
        QCOMPARE(t->requestedInclination, std::optional<double>(2.0));
    }

    void programChosenBeforeTheMachine()
    {
        // The choice is kept, and wired once the machine is there.
        QSettings().setValue(QStringLiteral("miles_unit"), false);
        manager.reset(new bluetooth(true, QString()));
        machines->installOn(*manager);
        engine.reset(new QQmlApplicationEngine);
        form = new homeform(engine.get(), manager.get());
        QMetaObject::invokeMethod(
            form, "trainprogram_open_clicked",
            Q_ARG(QUrl, QUrl::fromLocalFile(QStringLiteral(KESTRUN_FIXTURES "/dashboard/intervals.xml"))));
        QTRY_VERIFY(form->programStatus().startsWith("Program has been loaded"));
        trainprogram *chosen = form->activeProgram;
        QCOMPARE(chosen->rows.size(), 2);

        QSignalSpy connectedSpy(manager.get(), &bluetooth::deviceConnected);
        machine.reset(new sampleperipheral(QStringLiteral("Domyos-TC-0398")));
        QVERIFY(connectedSpy.wait(3000));
        QCOMPARE(form->activeProgram, chosen);
        emit chosen->changeInclination(4);
        QCOMPARE(static_cast<treadmill *>(manager->device())->requestedInclination, std::optional<double>(4.0));
    }

    void trainingAppIndicator_data()
    {
        QTest::addColumn<QString>("machineName");
        QTest::newRow("treadmill") << "Domyos-TC-0398";
        QTest::newRow("bike") << "Domyos-Bike-4213";
    }

    void trainingAppIndicator()
    {
        // The real PaceRelay of the machine's family, with a training application riding it.
        QFETCH(QString, machineName);
        QVERIFY(bringUp(machineName, false));
        bluetoothdevice *dev = manager->device();
        std::function<void()> release;
        if (auto *t = qobject_cast<faketreadmill *>(dev)) {
            auto *v = new virtualtreadmill(t, true);
            t->virtualDevice = v;
            release = [v] {
                delete v->peripheral(); // only on the simulated air may a peripheral go
                delete v;
            };
        } else {
            auto *b = qobject_cast<fakebike *>(dev);
            QVERIFY(b);
            auto *v = new virtualbike(b, false, true, 4, 1);
            b->virtualDevice = v;
            release = [v] {
                delete v->peripheral();
                delete v;
            };
        }
        QVERIFY(!form->getZwift());

        auto *app = new simtrainingapp(nullptr, air);
        app->setAutoReconnect(false);
        app->start();
        QSignalSpy zwiftSpy(form, &homeform::changeOfzwift);
        QTRY_VERIFY_WITH_TIMEOUT(form->getZwift(), 10000);
        QVERIFY(zwiftSpy.wait(2500)); // the refresh tells the screen
        QCOMPARE(form->applications(), 1);

        // A second application is counted, and no longer once it has left.
        auto *second = new simtrainingapp(nullptr, air);
        second->setAutoReconnect(false);
        second->start();
        QTRY_COMPARE_WITH_TIMEOUT(form->applications(), 2, 10000);
        second->disconnectFromPeer();
        QTRY_COMPARE_WITH_TIMEOUT(form->applications(), 1, 10000);
        delete second;

        app->disconnectFromPeer();
        QTRY_VERIFY_WITH_TIMEOUT(!form->getZwift(), 10000);
        delete app;

        // Whatever else a driver hands out is not a training application's link.
        if (auto *t = qobject_cast<faketreadmill *>(dev))
            t->virtualDevice = form;
        else
            static_cast<fakebike *>(dev)->virtualDevice = form;
        QVERIFY(!form->getZwift());
        release();
    }

    void foundOnTheAir()
    {
        QVERIFY(bringUp(QStringLiteral("Domyos-TC-0398"), false));
        QCOMPARE(form->info(), QString("Domyos-TC-0398 found"));
    }
    // The manager's virtual treadmill, and its peripheral on this air, go with the manager.
    void endToEndOverTheSimulatedConsole()
    {
        QDir::setCurrent(scratch.path()); // the driver keeps its state file in the working directory
        machines.reset();                 // the real drivers
        QSettings().setValue(QStringLiteral("miles_unit"), false);
        simdomyostreadmill console(QStringLiteral("Domyos-TC-0398"));
        air->setRssi(console.address(), -35);
        manager.reset(new bluetooth(true, console.name(), false, true, 50));
        engine.reset(new QQmlApplicationEngine);
        form = new homeform(engine.get(), manager.get());
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<domyostreadmill *>(manager->device()), 5000);
        auto *driver = qobject_cast<domyostreadmill *>(manager->device());
        QTRY_VERIFY_WITH_TIMEOUT(driver->connected(), 5000);
        QCOMPARE(tileIds().size(), 10);
        QCOMPARE(form->info(), QString("Domyos-TC-0398 found"));
        QTRY_VERIFY_WITH_TIMEOUT(form->getDevice(), 3000);
        QCOMPARE(form->signal(), QString("icons/icons/signal-3.png"));

        // Start on the dashboard starts the belt; the tiles follow what the console reports.
        QMetaObject::invokeMethod(form, "Start");
        QTRY_VERIFY_WITH_TIMEOUT(console.targetSpeed() > 0, 5000);
        console.settle();
        const double started = console.targetSpeed();
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentSpeed(), started, 5000);
        QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, "speed_plus"));
        const double wanted = started + 0.5;
        QTRY_COMPARE_WITH_TIMEOUT(console.targetSpeed(), wanted, 5000);
        console.settle();
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentSpeed(), wanted, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(tile("speed")->value(), QString::number(wanted, 'f', 2), 2500);
        QCOMPARE(tile("pace")->value(), driver->currentPace().toString("m:ss"));
        QCOMPARE(tile("watt")->value(), QString::number(driver->watts(75)));

        QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, "inclination_plus"));
        QTRY_COMPARE_WITH_TIMEOUT(console.targetIncline(), 0.5, 5000);
        console.settle();
        QTRY_COMPARE_WITH_TIMEOUT(tile("inclination")->value(), QString("0.5"), 5000);

        QMetaObject::invokeMethod(form, "Stop");
        QTRY_COMPARE_WITH_TIMEOUT(console.targetSpeed(), 0.0, 5000);
        delete form;
        form = nullptr;
        engine.reset();
        manager.reset();
        QTest::qWait(50);
    }

    // The same with the manager's virtual bike.
    void endToEndOverTheSimulatedBike()
    {
        QDir::setCurrent(scratch.path());
        machines.reset();
        QSettings().setValue(QStringLiteral("miles_unit"), true);
        QSettings().remove(QStringLiteral("bike_cadence_sensor"));
        simdomyosbike console;
        simmachine::rates fast;
        fast.resistance = 100;
        fast.cadence = 1000;
        console.setRates(fast);
        console.setCadence(80);
        console.setTargetResistance(3);
        air->setRssi(console.address(), -60);
        manager.reset(new bluetooth(true, console.name(), false, true, 50));
        engine.reset(new QQmlApplicationEngine);
        form = new homeform(engine.get(), manager.get());
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<domyosbike *>(manager->device()), 5000);
        auto *driver = qobject_cast<domyosbike *>(manager->device());
        QTRY_VERIFY_WITH_TIMEOUT(driver->connected(), 5000);
        QCOMPARE(tileIds(), QStringList({"speed", "resistance", "elapsed", "odometer", "watt", "heart", "cadence",
                                         "calories", "elevation", "fan"}));
        QCOMPARE(tile("speed")->name(), QString("Speed (mi/h)"));
        QCOMPARE(form->signal(), QString("icons/icons/signal-1.png"));

        // The training application on the real PaceRelay lights the indicator.
        simtrainingapp app(nullptr, air);
        app.setVerbose(false);
        app.setAutoReconnect(false);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(form->getZwift(), 10000);

        // 80 rpm turns the road at 28.8 km/h: 17.90 mph on the tile.
        QTRY_COMPARE_WITH_TIMEOUT(int(driver->currentResistance()), 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(tile("cadence")->value(), QString("80"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(tile("speed")->value(), QString::number(driver->currentSpeed() * 0.621371, 'f', 2),
                                  2500);
        QCOMPARE(tile("speed")->value(), QString("17.90"));
        QCOMPARE(tile("resistance")->value(), QString("3"));
        QCOMPARE(tile("watt")->value(), QString::number(driver->watts()));

        // Speed and inclination steps reach nothing on a bike: the only target frame the console
        // gets after them is the resistance step that follows.
        const int mark = console.frames().size();
        QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, "speed_plus"));
        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "speed_minus"));
        QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, "inclination_plus"));
        QMetaObject::invokeMethod(form, "Plus", Q_ARG(QString, "resistance_plus"));
        QTRY_COMPARE_WITH_TIMEOUT(console.resistance(), 4, 5000);
        QList<QByteArray> targets;
        for (const QByteArray &f : console.framesSince(mark))
            if (uint8_t(f.at(1)) == domyosframes::targets)
                targets << f;
        QCOMPARE(targets, QList<QByteArray>({domyosframes::resistanceFrame(4)}));
        QTRY_COMPARE_WITH_TIMEOUT(tile("resistance")->value(), QString("4"), 2500);

        QMetaObject::invokeMethod(form, "Minus", Q_ARG(QString, "resistance_minus"));
        QTRY_COMPARE_WITH_TIMEOUT(console.resistance(), 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(tile("resistance")->value(), QString("3"), 2500);

        app.disconnectFromPeer();
        QTRY_VERIFY_WITH_TIMEOUT(!form->getZwift(), 10000);
        delete form;
        form = nullptr;
        engine.reset();
        manager.reset();
        QTest::qWait(50);
    }
};

QTEST_MAIN(tst_homeform)
#include "tst_homeform.moc"
