// A workout through a dropped machine, end to end on the simulated air: the simulated Domyos
// treadmill, its real driver, the manager with its recorder, PaceRelay and the simulated training
// application. The machine goes off for a few seconds and comes back; the workout goes on in the
// same files, with the gap as a pause of the timer.
#include "bluetooth.h"
#include "bridgebench.h"
#include "controlpoint.h"
#include "domyostreadmill.h"
#include "simdomyostreadmill.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "workoutfiles.h"
#include "workoutrecorder.h"

#include <QDir>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class tst_workoutdrop : public QObject, bridgebench
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(openBench()); }

    void dropIsAPause()
    {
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
        QSignalSpy created(&manager, &bluetooth::deviceConnected);
        simtrainingapp app(nullptr, air);
        app.setVerbose(false);
        app.start();
        QSignalSpy ready(&app, &simtrainingapp::readyToRide);
        QVERIFY(created.wait(5000));
        QVERIFY(ready.wait(10000));
        auto driver = [&] { return qobject_cast<domyostreadmill *>(manager.device()); };
        QTRY_VERIFY(driver() && driver()->VirtualDevice());
        // The application starts the belt and asks for 10 km/h.
        QVERIFY(app.writeControlPoint(controlpoint::startOrResume()));
        QTRY_VERIFY(capture->contains("starting..."));
        QVERIFY(app.writeControlPoint(controlpoint::setTargetSpeed(10)));
        QTRY_COMPARE_WITH_TIMEOUT(driver()->currentSpeed(), 10.0, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->current().samples.size() >= 4, 10000);

        machine.powerOff();
        QTRY_VERIFY_WITH_TIMEOUT(!driver(), 10000);
        const int beforeDrop = recorder->current().samples.size();
        // Away for more than two of the recorder's ticks.
        QTest::qWait(3500);
        QCOMPARE(recorder->current().samples.size(), beforeDrop);
        QVERIFY(recorder->recording());
        machine.powerOn();
        // The belt resumes at its speed with the next driver.
        QTRY_VERIFY_WITH_TIMEOUT(driver() && driver()->currentSpeed() == 10.0, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(recorder->current().samples.size() >= beforeDrop + 4, 10000);
        QVERIFY(app.writeControlPoint(controlpoint::stopOrPause(1)));
        QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 10000);

        const QStringList fits = QDir(workouts.path()).entryList({"*.fit"});
        QCOMPARE(fits.size(), 1);
        QVERIFY(QDir(workouts.path()).entryList({"*.journal"}).isEmpty());
        QString error;
        const QJsonObject fit = workoutfiles::decodeFit(workouts.filePath(fits.first()), &error);
        QVERIFY2(!fit.isEmpty(), qPrintable(error));
        QVERIFY(fit.value("integrity").toBool() && fit.value("errors").toArray().isEmpty());
        const QJsonArray events = fit.value("events").toArray();
        QStringList types;
        for (const QJsonValue &e : events)
            types << e.toObject().value("eventType").toString();
        QCOMPARE(types, QStringList({"start", "stopAll", "start", "stopAll"}));
        // The gap is in the elapsed time and not in the timer's.
        const QJsonObject session = fit.value("sessions").toArray().at(0).toObject();
        const double gap = events.at(2).toObject().value("timestamp").toDouble() -
                           events.at(1).toObject().value("timestamp").toDouble();
        QVERIFY(gap >= 3);
        QVERIFY(session.value("totalElapsedTime").toDouble() - session.value("totalTimerTime").toDouble() >= gap - 1.5);
        // The distance goes on from where it was, never back to 0.
        const QJsonArray records = fit.value("records").toArray();
        QVERIFY(records.size() >= beforeDrop + 4);
        double distance = 0;
        for (const QJsonValue &r : records) {
            const double d = r.toObject().value("distance").toDouble();
            QVERIFY(d >= distance);
            distance = d;
        }
        QVERIFY(distance > 0);
        QCOMPARE(session.value("totalDistance").toDouble(), distance);
    }
};

QTEST_MAIN(tst_workoutdrop)
#include "tst_workoutdrop.moc"
