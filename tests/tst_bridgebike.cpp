// The road for a Domyos bike: the application's simulation grades become resistance frames on
// the console, and the power it receives is the estimate from cadence and resistance. Simulated
// console, real manager, driver and virtual bike, simulated training application.
#include "bluetooth.h"
#include "bridgebench.h"
#include "controlpoint.h"
#include "domyosbike.h"
#include "domyosframes.h"
#include "quietapp.h"
#include "simdomyosbike.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "virtualbike.h"

#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

class tst_bridgebike : public QObject, bridgebench
{
    Q_OBJECT

    static QList<QByteArray> targetsOf(const QList<QByteArray> &frames)
    {
        QList<QByteArray> out;
        for (const QByteArray &f : frames)
            if (uint8_t(f.at(1)) == domyosframes::targets)
                out << f;
        return out;
    }

private slots:
    void initTestCase()
    {
        // A settings file of its own: the virtual bike's tests switch "bike_cadence_sensor" in
        // theirs while the suite runs in parallel.
        useOwnSettings(QStringLiteral("Kestrun-tests-bridgebike"));
        QSettings().remove(QStringLiteral("bike_cadence_sensor"));
        QVERIFY(openBench());
    }

    void gradesBecomeResistanceAndPower()
    {
        simdomyosbike machine;
        simmachine::rates fast;
        fast.resistance = 100;
        fast.cadence = 1000;
        machine.setRates(fast);
        machine.setCadence(80);
        machine.setTargetResistance(3);

        bluetooth manager(true, QString());
        QSignalSpy created(&manager, &bluetooth::deviceConnected);
        quietapp app(air);
        QSignalSpy ready(&app, &simtrainingapp::readyToRide);
        QVERIFY(created.wait(3000));
        auto *driver = qobject_cast<domyosbike *>(manager.device());
        QVERIFY(driver);
        QVERIFY(ready.wait(5000));
        QCOMPARE(app.foundProfile(), simtrainingapp::BikeProfile);
        QVERIFY(capture->contains("creating virtual bike interface..."));
        auto *device = qobject_cast<virtualbike *>(driver->VirtualDevice());
        QVERIFY(device);
        QCOMPARE(device->attachedBike(), driver);

        QTRY_COMPARE(driver->currentCadence(), uint8_t(80));
        QTRY_COMPARE(driver->currentResistance(), int8_t(3));

        struct step
        {
            double grade;
            int resistance; // what the virtual bike asks for (offset 4, gain 1)
            int onConsole;  // what the console ends up at
        };
        // Downhill levels below the console's lowest are sent as 1; -1 is no exception.
        const QList<step> steps = {{1.5, 6, 6}, {5.99, 10, 10}, {0, 5, 5}, {-10, -5, 1}, {1.5, 6, 6}, {-6, -1, 1}};
        for (const step &s : steps) {
            const int mark = machine.frames().size();
            QVERIFY(app.writeControlPoint(controlpoint::indoorBikeSimulation(s.grade)));
            QTRY_VERIFY(!targetsOf(machine.framesSince(mark)).isEmpty());
            QCOMPARE(targetsOf(machine.framesSince(mark)).first(),
                     domyosframes::resistanceFrame(static_cast<int8_t>(s.onConsole)));
            QVERIFY(capture->contains("writing resistance " + QString::number(s.onConsole)));
            QTRY_COMPARE(machine.resistance(), s.onConsole);
            QTRY_COMPARE(int(driver->currentResistance()), s.onConsole);
            // The power the application sees: the table for 80 rpm, 11 per level plus 104.
            const int watts = 11 * s.onConsole + 104;
            QTRY_COMPARE_WITH_TIMEOUT(app.lastBike.resistance, s.onConsole, 3000);
            QTRY_COMPARE_WITH_TIMEOUT(app.lastBike.power, watts, 3000);
            QCOMPARE(int(driver->watts()), watts);
        }
        QVERIFY(capture->contains("indoor bike simulation parameters"));
        QTRY_COMPARE(app.responses.size(), steps.size());
        for (const controlpoint::responseinfo &r : app.responses)
            QCOMPARE(int(r.result), 1);

        // At another cadence the estimate follows its band: 100 rpm at level 1 is 23 x 1 + 172.
        machine.setCadence(100);
        QTRY_COMPARE_WITH_TIMEOUT(app.lastBike.power, 23 * 1 + 172, 3000);
        QVERIFY(qAbs(app.lastBike.cadence - 100) < 1);
        QVERIFY(app.lastBike.speed > 30);
        QCOMPARE(app.disconnections, 0);

        // The bike drops its link while being written to: the next driver feeds the same PaceRelay,
        // and the application, which never noticed, still steers the resistance.
        QPointer<domyosbike> old = driver;
        machine.dropLinkOnNextWrite();
        QTRY_VERIFY(old.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(manager.device() && manager.device()->VirtualDevice(), 5000);
        auto *next = qobject_cast<domyosbike *>(manager.device());
        QCOMPARE(qobject_cast<virtualbike *>(next->VirtualDevice()), device);
        QCOMPARE(device->attachedBike(), static_cast<bike *>(next));
        QVERIFY(capture->contains("virtualbike bike attached"));
        const int mark = machine.frames().size();
        QVERIFY(app.writeControlPoint(controlpoint::indoorBikeSimulation(2.5)));
        QTRY_VERIFY(!targetsOf(machine.framesSince(mark)).isEmpty());
        QCOMPARE(targetsOf(machine.framesSince(mark)).last(), domyosframes::resistanceFrame(7));
        QTRY_COMPARE(machine.resistance(), 7);
        QTRY_COMPARE_WITH_TIMEOUT(app.lastBike.resistance, 7, 3000);
        QCOMPARE(app.disconnections, 0);
        QCOMPARE(app.connections, 1);
    }
};

QTEST_MAIN(tst_bridgebike)
#include "tst_bridgebike.moc"
