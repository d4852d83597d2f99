// While the machine is away, PaceRelay publishes a machine standing still: no speed, cadence,
// power or heart rate that an application would carry the rider on with, and the totals where they
// were. The values come back with the machine. Every profile and kind, end to end on the simulated
// air: the simulated machine, the real manager and driver, the real PaceRelay and the simulated
// training application.
#include "bluetooth.h"
#include "bluetoothdevice.h"
#include "bridgebench.h"
#include "fitnessdata.h"
#include "leperipheral.h"
#include "relaydevice.h"
#include "simdomyosbike.h"
#include "simdomyostreadmill.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "workplace.h"

#include <QPointer>
#include <QSettings>
#include <QTest>

#include <memory>

class tst_bridgeaway : public QObject, bridgebench
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        useOwnSettings(QStringLiteral("Kestrun-tests-bridgeaway"));
        QVERIFY(openBench());
    }
    void cleanup() { QSettings().remove(QStringLiteral("bike_cadence_sensor")); }

    void awayIsStandingStill_data()
    {
        QTest::addColumn<bool>("bike");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<bool>("cadenceSensor");
        QTest::newRow("treadmill") << false << false << false;
        QTest::newRow("treadmill, complete profile") << false << true << false;
        QTest::newRow("bike") << true << false << false;
        QTest::newRow("bike, complete profile") << true << true << false;
        QTest::newRow("bike as a cadence sensor") << true << false << true;
    }

    void awayIsStandingStill()
    {
        QFETCH(bool, bike);
        QFETCH(bool, complete);
        QFETCH(bool, cadenceSensor);
        QSettings().setValue(QStringLiteral("bike_cadence_sensor"), cadenceSensor);

        std::unique_ptr<simmachine> machine;
        if (bike)
            machine = std::make_unique<simdomyosbike>();
        else
            machine = std::make_unique<simdomyostreadmill>();
        simmachine::rates fast;
        fast.speed = 100;
        fast.cadence = 1000;
        machine->setRates(fast);
        machine->setHeart(120);
        if (bike) {
            machine->setCadence(80);
            machine->setTargetResistance(5);
        }
        bluetooth manager(true, machine->name(), false, false, 50);
        bridgeoptions options;
        options.fullFtms = complete;
        manager.setOptions(options);
        QTRY_VERIFY_WITH_TIMEOUT(manager.device() && manager.device()->VirtualDevice(), 5000);
        auto *device = qobject_cast<relaydevice *>(manager.device()->VirtualDevice());
        QVERIFY(device);

        // This bridge's PaceRelay, not one an earlier row may have left on the air.
        simtrainingapp app(nullptr, air);
        app.setVerbose(false);
        app.setPeerAddress(device->peripheral()->localAddress());
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 8000);
        // The set-up leaves a belt standing; the runner starts it on the console.
        if (!bike) {
            machine->setTargetSpeed(8);
            machine->setTargetIncline(2);
        }

        struct reading
        {
            double speed = 0;
            double cadence = 0;
            int power = 0;
            int heart = 0;
            int elapsed = 0;
            int crank = 0;
            int crankTime = 0;
        };
        QList<reading> seen;
        connect(&app, &simtrainingapp::treadmillData, this, [&](double speed, double, double, int heart) {
            reading r;
            r.speed = speed;
            r.heart = heart;
            r.elapsed = app.lastTreadmill.elapsed;
            seen << r;
        });
        connect(&app, &simtrainingapp::indoorBikeData, this,
                [&](double speed, double cadence, int, int power, int heart) {
                    reading r;
                    r.speed = speed;
                    r.cadence = cadence;
                    r.power = power;
                    r.heart = heart;
                    r.elapsed = app.lastBike.elapsed;
                    seen << r;
                });
        connect(&app, &simtrainingapp::cscMeasurement, this, [&](int revolutions, int eventTime) {
            reading r;
            r.crank = revolutions;
            r.crankTime = eventTime;
            seen << r;
        });
        auto moving = [&] {
            if (seen.isEmpty())
                return false;
            const reading &r = seen.last();
            return cadenceSensor ? r.crank > 3 : r.speed > 0 && r.heart > 0 && (!bike || r.cadence > 0);
        };
        QTRY_VERIFY_WITH_TIMEOUT(moving(), 10000);
        if (complete)
            QTRY_VERIFY_WITH_TIMEOUT(seen.last().elapsed >= 2, 8000);

        // Switched off: the driver goes, and PaceRelay stays with the application.
        QPointer<bluetoothdevice> driver = manager.device();
        machine->powerOff();
        QTRY_VERIFY_WITH_TIMEOUT(driver.isNull(), 5000);
        const int away = seen.size();
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= away + 4, 8000);
        // The first one may still be the driver's last.
        const reading held = seen.at(away + 1);
        for (int i = away + 1; i < seen.size(); ++i) {
            const reading &r = seen.at(i);
            QCOMPARE(r.speed, 0.0);
            QCOMPARE(r.cadence, 0.0);
            QCOMPARE(r.power, 0);
            QCOMPARE(r.heart, 0);
            // The totals stand where they were.
            QCOMPARE(r.elapsed, held.elapsed);
            QCOMPARE(r.crank, held.crank);
            QCOMPARE(r.crankTime, held.crankTime);
        }
        if (complete)
            QVERIFY(held.elapsed >= 2);
        if (cadenceSensor)
            QVERIFY(held.crank > 3);
        QCOMPARE(app.disconnections, 0);

        // Back on, the values come back and the totals go on from where they stood.
        machine->powerOn();
        QTRY_VERIFY_WITH_TIMEOUT(moving() && (!cadenceSensor || seen.last().crank > held.crank), 15000);
        QCOMPARE(app.disconnections, 0);
    }
};

QTEST_MAIN(tst_bridgeaway)
#include "tst_bridgeaway.moc"
