// The device model: pace, running power, the session sample and the request fields.
#include "bike.h"
#include "requestvalues.h"
#include "sessionline.h"
#include "treadmill.h"

#include <QTest>

#include <cmath>

#include <limits>

class tst_devicemodel : public QObject
{
    Q_OBJECT
private slots:
    void pace_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<QString>("pace");
        QTest::newRow("10 km/h") << 10.0 << "00:06:00";
        QTest::newRow("8 km/h") << 8.0 << "00:07:30";
        // 3600 / 9.5 is 378.9 s; the fraction is dropped, not rounded, which gives 6:18 and not
        // 6:19.
        QTest::newRow("9.5 km/h") << 9.5 << "00:06:18";
        QTest::newRow("13.3 km/h") << 13.3 << "00:04:30";
        QTest::newRow("standing") << 0.0 << "00:00:00";
        // 3600 / 0.5 is 7200 s. With 120 as its minutes the QTime is invalid, and toString() then
        // returns an empty string.
        QTest::newRow("0.5 km/h is 120 minutes") << 0.5 << "";
    }

    void pace()
    {
        QFETCH(double, speed);
        QFETCH(QString, pace);
        treadmill t;
        t.speedKmh = speed;
        QCOMPARE(t.currentPace().toString(QStringLiteral("hh:mm:ss")), pace);
    }

    void runningPower_data()
    {
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("incline");
        QTest::addColumn<int>("watts");
        QTest::newRow("10 km/h flat") << 10.0 << 0.0 << 196;
        QTest::newRow("10 km/h 5 %") << 10.0 << 5.0 << 233;
        QTest::newRow("12 km/h 2 %") << 12.0 << 2.0 << 250;
        // Zero speed gives zero watts, even on a 5 % incline.
        QTest::newRow("standing") << 0.0 << 5.0 << 0;
    }

    void runningPower()
    {
        QFETCH(double, speed);
        QFETCH(double, incline);
        QFETCH(int, watts);
        treadmill t;
        t.speedKmh = speed;
        t.inclinationPercent = incline;
        QCOMPARE(int(t.watts(75)), watts);
    }

    void freshMachines()
    {
        treadmill t;
        QCOMPARE(t.currentPace(), QTime(0, 0, 0, 0));
        QCOMPARE(int(t.watts(75)), 0);
        QCOMPARE(t.deviceType(), bluetoothdevice::Treadmill);
        QVERIFY(!t.connected());
        QVERIFY(!t.VirtualDevice());
        QVERIFY(!t.requestedSpeed);
        QVERIFY(!t.requestedInclination);
        QVERIFY(!t.startRequested);
        QVERIFY(!t.fanUpRequested);

        bike b;
        QCOMPARE(b.deviceType(), bluetoothdevice::Bike);
        QCOMPARE(int(b.watts()), 0);
        QCOMPARE(int(b.currentResistance()), 0);
        QVERIFY(!b.requestedResistance);

        bluetoothdevice d;
        QCOMPARE(d.deviceType(), bluetoothdevice::None);
        d.fanLevel = 3;
        d.changeFanSpeed(5); // no fan on the base: nothing changes
        QCOMPARE(int(d.fanSpeed()), 3);
    }

    void requestsLatchTheNewest()
    {
        treadmill t;
        t.changeSpeed(12);
        t.changeSpeed(8);
        QCOMPARE(t.requestedSpeed, std::optional<double>(8.0));
        t.changeSpeedAndInclination(9, 1.5);
        QCOMPARE(t.requestedSpeed, std::optional<double>(9.0));
        QCOMPARE(t.requestedInclination, std::optional<double>(1.5));
        t.start();
        t.stop();
        QVERIFY(t.startRequested);
        QVERIFY(t.stopRequested);
        bike b;
        b.changeResistance(7);
        QCOMPARE(b.requestedResistance, std::optional<int8_t>(7));
        // -1 is a request like any other, not "nothing asked": held to the least level the bikes
        // have; taking it leaves nothing pending.
        b.changeResistance(-1);
        int8_t level = 0;
        QVERIFY(b.takeRequestedResistance(level));
        QCOMPARE(int(level), 1);
        QVERIFY(!b.takeRequestedResistance(level));
        QVERIFY(!b.requestedResistance);
    }

    // The last guard before any driver: what the machines cannot take is held into their range,
    // and what is no number is no request; a value inside the range passes unchanged.
    void requestsHeldToTheMachine_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<double>("asked");
        QTest::addColumn<double>("pending");
        QTest::addColumn<QString>("logged");
        const double none = -1;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QTest::newRow("speed inside") << "speed" << 12.3 << 12.3 << "";
        QTest::newRow("speed 0") << "speed" << 0.0 << 0.0 << "";
        QTest::newRow("speed top") << "speed" << 22.0 << 22.0 << "";
        QTest::newRow("speed -5") << "speed" << -5.0 << 0.0 << "request speed -5 below the machine's 0, held to 0";
        QTest::newRow("speed -1 is no 'none'")
            << "speed" << -1.0 << 0.0 << "request speed -1 below the machine's 0, held to 0";
        QTest::newRow("speed 80") << "speed" << 80.0 << 22.0 << "request speed 80 above the machine's 22, held to 22";
        QTest::newRow("speed nan") << "speed" << nan << none << "request dropped: speed nan is not a number";
        QTest::newRow("speed -inf") << "speed" << -inf << none << "request dropped: speed -inf is not a number";
        QTest::newRow("incline inside") << "incline" << 7.5 << 7.5 << "";
        QTest::newRow("incline -99") << "incline" << -99.0 << 0.0
                                     << "request incline -99 below the machine's 0, held to 0";
        QTest::newRow("incline 1e300") << "incline" << 1e300 << 15.0
                                       << "request incline 1e+300 above the machine's 15, held to 15";
        QTest::newRow("incline nan") << "incline" << nan << none << "request dropped: incline nan is not a number";
        QTest::newRow("both") << "both" << -5.0 << 0.0 << "request speed -5 below the machine's 0, held to 0";
        QTest::newRow("both nan") << "both" << nan << none << "request dropped: speed nan is not a number";
    }

    void requestsHeldToTheMachine()
    {
        QFETCH(QString, what);
        QFETCH(double, asked);
        QFETCH(double, pending);
        QFETCH(QString, logged);
        treadmill t;
        QStringList lines;
        connect(&t, &bluetoothdevice::debug, [&](const QString &l) { lines << l; });
        if (what == QLatin1String("speed"))
            t.changeSpeed(asked);
        else if (what == QLatin1String("incline"))
            t.changeInclination(asked);
        else
            t.changeSpeedAndInclination(asked, asked);
        const std::optional<double> held = what == QLatin1String("incline") ? t.requestedInclination : t.requestedSpeed;
        QCOMPARE(held, tableRequest<double>(pending));
        if (what == QLatin1String("both"))
            QCOMPARE(t.requestedInclination, tableRequest<double>(pending));
        QCOMPARE(lines.value(0), logged);
    }

    void resistanceHeldToTheMachine_data()
    {
        QTest::addColumn<int>("asked");
        QTest::addColumn<int>("pending");
        QTest::newRow("inside") << 7 << 7;
        QTest::newRow("least") << 1 << 1;
        QTest::newRow("most") << 15 << 15;
        QTest::newRow("0") << 0 << 1;
        QTest::newRow("-128") << -128 << 1;
        QTest::newRow("16") << 16 << 15;
        QTest::newRow("127") << 127 << 15;
    }

    void resistanceHeldToTheMachine()
    {
        QFETCH(int, asked);
        QFETCH(int, pending);
        bike b;
        QStringList lines;
        connect(&b, &bluetoothdevice::debug, [&](const QString &l) { lines << l; });
        b.changeResistance(int8_t(asked));
        QCOMPARE(b.requestedResistance, std::optional<int8_t>(pending));
        QCOMPARE(lines.isEmpty(), asked == pending);
    }

    void sessionLine()
    {
        // Full values: a tenth of a percent and every watt up to 3000 and past it.
        const SessionLine s(10, 0.5, 1.5, 3000, 0, 140, 360, 1700000000000);
        QCOMPARE(int(s.watt), 3000);
        QCOMPARE(s.inclination, 0.5);
        QCOMPARE(SessionLine(10, 2.56, 0, 300, 0, 0, 0, 0).inclination, 2.6);
        QCOMPARE(SessionLine(10, -1.04, 0, 65535, 0, 0, 0, 0).inclination, -1.0);
        QCOMPARE(int(SessionLine(10, 0, 0, 65535, 0, 0, 0, 0).watt), 65535);
        QCOMPARE(s.timeMs, qint64(1700000000000));
        QVERIFY(std::isnan(s.targetSpeed) && std::isnan(s.targetInclination));
        // The pace in seconds per km, none below 1 km/h.
        QCOMPARE(SessionLine::paceSeconds(10), 360.0);
        QCOMPARE(SessionLine::paceSeconds(12), 300.0);
        QCOMPARE(SessionLine::paceSeconds(0.5), 0.0);
        QCOMPARE(SessionLine::paceSeconds(0), 0.0);
    }
};

QTEST_MAIN(tst_devicemodel)
#include "tst_devicemodel.moc"
