// The whole road of one value and one command for a Domyos treadmill: the simulated console, the
// real manager and driver, the real virtual treadmill and the simulated training application,
// all on the simulated air. (Its own executable: PaceRelay lives for the process.)
#include "bluetooth.h"
#include "bridgebench.h"
#include "controlpoint.h"
#include "domyosframes.h"
#include "domyostreadmill.h"
#include "simdomyostreadmill.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "trainprogram.h"
#include "treadmillride.h"
#include "virtualtreadmill.h"

#include <QSignalSpy>
#include <QTest>

class tst_bridgetreadmill : public QObject, bridgebench
{
    Q_OBJECT

    static int indexOf(const QStringList &lines, const QString &text)
    {
        for (int i = 0; i < lines.size(); ++i)
            if (lines.at(i).contains(text))
                return i;
        return -1;
    }

private slots:
    void initTestCase() { QVERIFY(openBench()); }

    void roadOfOneValueAndOneCommand()
    {
        treadmillride ride(air, beltRamps(100, 100));

        // Found, connected, initialised; the virtual treadmill only after the scan stopped.
        QVERIFY(ride.polled());
        auto *driver = ride.driver();
        QVERIFY(driver);
        QCOMPARE(ride.machine.frames().first(), domyosframes::initData1());
        QVERIFY(ride.ready.wait(5000));
        QCOMPARE(ride.app.foundProfile(), simtrainingapp::TreadmillProfile);
        const QStringList lines = capture->lines();
        const int scanStop = indexOf(lines, "BTLE scanning stops");
        const int creation = indexOf(lines, "creating virtual treadmill interface...");
        QVERIFY(scanStop >= 0);
        QVERIFY(creation > scanStop);
        QVERIFY(indexOf(lines, "descriptorWritten") < creation);
        auto *device = qobject_cast<virtualtreadmill *>(driver->VirtualDevice());
        QVERIFY(device);
        QCOMPARE(device->attachedTreadmill(), driver);
        QVERIFY(device->connected());

        // The belt's values reach the application once a second.
        ride.machine.setTargetSpeed(9);
        ride.machine.setTargetIncline(2);
        QTRY_COMPARE(driver->currentSpeed(), 9.0);
        QTRY_COMPARE(driver->currentInclination(), 2.0);
        const int before = ride.app.treadmillDataCount;
        QSignalSpy values(&ride.app, &simtrainingapp::treadmillData);
        QTRY_VERIFY_WITH_TIMEOUT(values.size() >= 3, 6000);
        QVERIFY(ride.app.treadmillDataCount >= before + 3);
        for (const QList<QVariant> &v : values) {
            QCOMPARE(v.at(0).toDouble(), 9.0);
            QCOMPARE(v.at(1).toDouble(), 2.0);
        }

        // Set Target Inclination: a target frame on the next tick, back in the next status frame
        // and the next Treadmill Data.
        int mark = -1;
        int statusAtTarget = -1;
        int statusAtChange = -1;
        double firstChange = -1;
        double firstDataAfter = -1;
        connect(driver, &bluetoothdevice::debug, this, [&](const QString &line) {
            if (line.startsWith("new requested incline") && mark < 0)
                mark = ride.machine.frames().size();
        });
        connect(&ride.machine, &simdomyosmachine::frameReceived, this, [&](const QByteArray &f) {
            if (mark >= 0 && statusAtTarget < 0 && uint8_t(f.at(1)) == domyosframes::targets) {
                statusAtTarget = ride.machine.statusSent();
                ride.machine.settle();
            }
        });
        connect(driver, &domyostreadmill::inclinationChanged, this, [&](double value) {
            if (statusAtTarget >= 0 && firstChange < 0) {
                firstChange = value;
                statusAtChange = ride.machine.statusSent();
            }
        });
        connect(&ride.app, &simtrainingapp::treadmillData, this, [&](double, double inclination) {
            if (firstChange >= 0 && firstDataAfter < 0)
                firstDataAfter = inclination;
        });
        QVERIFY(ride.app.writeControlPoint(controlpoint::setTargetInclination(3.5)));
        QTRY_VERIFY(capture->contains("new requested incline 3.5"));
        QTRY_VERIFY(statusAtTarget >= 0);
        const QList<QByteArray> since = ride.machine.framesSince(mark);
        int polls = 0;
        QByteArray target;
        for (const QByteArray &f : since) {
            if (uint8_t(f.at(1)) == domyosframes::poll)
                ++polls;
            if (uint8_t(f.at(1)) == domyosframes::targets) {
                target = f;
                break;
            }
        }
        QVERIFY2(polls <= 1, "the target frame goes out on the tick after the request");
        QCOMPARE(target, domyosframes::speedInclineFrame(9, 3.5));
        QVERIFY(capture->contains("writing incline 3.5"));
        QTRY_VERIFY(firstChange >= 0);
        QCOMPARE(firstChange, 3.5);
        QCOMPARE(statusAtChange, statusAtTarget + 1);
        QTRY_VERIFY_WITH_TIMEOUT(firstDataAfter >= 0, 3000);
        QCOMPARE(firstDataAfter, 3.5);
        QCOMPARE(ride.app.lastTreadmill.inclination, 3.5);
        QCOMPARE(ride.app.lastTreadmill.speed, 9.0);
        QCOMPARE(ride.app.disconnections, 0);
    }

    // A program on its own timer drives the real driver: each row's targets reach the console as
    // target frames once the belt moves, and the end stops the belt.
    void programDrivesTheBelt()
    {
        treadmillbridge bridge(beltRamps(100, 100));
        QVERIFY(bridge.polled());

        // The program counts from the first moving second.
        const auto program = startProgram(bridge.manager, {forcedRow(3, 6, 1), forcedRow(3, 9, 2)});

        QTRY_COMPARE_WITH_TIMEOUT(bridge.machine.targetSpeed(), 6.0, 5000);
        QCOMPARE(bridge.machine.targetIncline(), 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(bridge.machine.targetSpeed(), 9.0, 6000);
        QCOMPARE(bridge.machine.targetIncline(), 2.0);
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("trainprogram ends!"), 6000);
        QTRY_COMPARE_WITH_TIMEOUT(bridge.machine.speed(), 0.0, 5000);
    }

    void endedProgramStaysEnded_data()
    {
        QTest::addColumn<bool>("fromTheApplication");
        QTest::newRow("the application's Start") << true;
        QTest::newRow("the console's start button") << false;
    }

    // A program that has run to its end leaves a later start alone: the belt runs on as the driver
    // starts it, the rows are not sent again and the program does not stop it once more.
    void endedProgramStaysEnded()
    {
        QFETCH(bool, fromTheApplication);
        treadmillride ride(air, beltRamps(100, 100));
        QVERIFY(ride.up());
        auto *driver = ride.driver();
        QVERIFY(driver);

        const auto program = startProgram(ride.manager, {forcedRow(2, 6, 1)});
        QTRY_COMPARE_WITH_TIMEOUT(ride.machine.targetSpeed(), 6.0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("trainprogram ends!"), 6000);
        QTRY_COMPARE_WITH_TIMEOUT(ride.machine.speed(), 0.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentSpeed(), 0.0, 5000);

        const int mark = ride.machine.frames().size();
        QSignalSpy stops(program.get(), &trainprogram::stop);
        QSignalSpy targets(program.get(), &trainprogram::changeSpeedAndInclination);
        QSignalSpy inclinations(program.get(), &trainprogram::changeInclination);
        if (fromTheApplication)
            QVERIFY(ride.app.writeControlPoint(controlpoint::startOrResume()));
        else
            ride.machine.pressStart();
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("starting..."), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(driver->currentSpeed() > 0, 5000);
        // The program's own ticks with the belt moving: each is a chance to act.
        QSignalSpy ticks(&program->timer, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 10000);
        QCOMPARE(capture->count("trainprogram ends!"), 1);
        QCOMPARE(stops.size(), 0);
        QCOMPARE(targets.size() + inclinations.size(), 0);
        QCOMPARE(ride.machine.framesSince(mark).count(domyosframes::stopData()), 0);
        QVERIFY(ride.machine.speed() > 0);
        QVERIFY(!program->started);
    }

    // Once stopped, whoever stopped it, the belt only moves again after a start: requests from the
    // application while it slows down and while it stands send no speed, only the incline.
    void stopHoldsTheBelt_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("application") << "application";
        QTest::newRow("console") << "console";
        QTest::newRow("window") << "window";
    }
    void stopHoldsTheBelt()
    {
        QFETCH(QString, source);
        treadmillride ride(air, beltRamps(2, 100));
        // A belt resumed from an earlier case would start at once.
        connect(&ride.manager, &bluetooth::deviceConnected, this, [&] {
            auto *d = ride.driver();
            d->setLastSpeed(0);
            d->setLastInclination(0);
        });
        QVERIFY(ride.up());
        auto *driver = ride.driver();
        QTRY_VERIFY(driver->VirtualDevice());

        // Stopped on the way to 6 km/h, inside the time a target is kept.
        capture->clear();
        QVERIFY(ride.app.writeControlPoint(controlpoint::startOrResume()));
        QTRY_VERIFY(capture->contains("starting..."));
        QVERIFY(ride.app.writeControlPoint(controlpoint::setTargetSpeed(6)));
        QTRY_VERIFY_WITH_TIMEOUT(driver->currentSpeed() >= 3, 5000);
        QVERIFY(driver->currentSpeed() < 6);
        capture->clear();
        const int mark = ride.machine.frames().size();
        if (source == "application")
            QVERIFY(ride.app.writeControlPoint(controlpoint::stopOrPause(1)));
        else if (source == "console")
            ride.machine.pressStop();
        else
            driver->stop();
        QTRY_VERIFY(capture->contains("stopping..."));
        QCOMPARE(ride.machine.targetSpeed(), 0.0);

        auto speedsSent = [&] {
            QList<int> speeds;
            for (const QByteArray &f : ride.machine.framesSince(mark))
                if (uint8_t(f.at(1)) == domyosframes::targets)
                    speeds << domyosframes::targetSpeedRaw(f);
            return speeds;
        };
        // While it slows down.
        QVERIFY(driver->currentSpeed() > 0);
        QVERIFY(ride.app.writeControlPoint(controlpoint::setTargetInclination(2)));
        QTRY_COMPARE(ride.machine.targetIncline(), 2.0);
        QCOMPARE(speedsSent(), QList<int>{0});
        QCOMPARE(ride.machine.targetSpeed(), 0.0);

        // Standing.
        QTRY_COMPARE_WITH_TIMEOUT(ride.machine.speed(), 0.0, 5000);
        QTRY_COMPARE(driver->currentSpeed(), 0.0);
        QVERIFY(ride.app.writeControlPoint(controlpoint::setTargetInclination(3)));
        QTRY_COMPARE(ride.machine.targetIncline(), 3.0);
        QVERIFY(ride.app.writeControlPoint(controlpoint::setTargetSpeed(8)));
        QTRY_VERIFY(capture->contains("belt stopped, speed not written 8"));
        const int sent = ride.machine.statusSent();
        QTRY_VERIFY(ride.machine.statusSent() >= sent + 5);
        QCOMPARE(speedsSent(), QList<int>({0, 0}));
        QCOMPARE(ride.machine.targetSpeed(), 0.0);
        QCOMPARE(ride.machine.speed(), 0.0);
        QCOMPARE(driver->currentSpeed(), 0.0);

        // A start lets speeds through again.
        QVERIFY(ride.app.writeControlPoint(controlpoint::startOrResume()));
        QTRY_COMPARE(capture->count("starting..."), 1);
        QVERIFY(ride.app.writeControlPoint(controlpoint::setTargetSpeed(7)));
        QTRY_COMPARE(ride.machine.targetSpeed(), 7.0);
    }
};

QTEST_MAIN(tst_bridgetreadmill)
#include "tst_bridgetreadmill.moc"
