// A treadmill that drops its link in the middle of a write, a hundred times over: every wait
// ends at once, the manager deletes the driver and scans again, the next driver is attached to
// the same virtual treadmill, the training application stays connected throughout, and the
// belt, stopped by the console when its link went, resumes at the last speed. Meant to run under
// AddressSanitizer too (a build with KESTRUN_SANITIZE), where a use after free or a leak fails it.
#include "bluetooth.h"
#include "bridgebench.h"
#include "controlpoint.h"
#include "domyosframes.h"
#include "domyostreadmill.h"
#include "simdomyostreadmill.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "virtualtreadmill.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

class tst_bridgereconnect : public QObject, bridgebench
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(openBench());
        air->setLatency(1);
    }

    void dropsDuringWrites()
    {
        simdomyostreadmill machine;
        simmachine::rates fast;
        fast.speed = 200;
        machine.setRates(fast);

        bluetooth manager(true, machine.name(), false, true, 20);
        QSignalSpy created(&manager, &bluetooth::deviceConnected);
        connect(&manager, &bluetooth::deviceConnected, this, [&] {
            if (created.size() == 0)
                qobject_cast<domyostreadmill *>(manager.device())->setLastSpeed(0);
        });
        simtrainingapp app(nullptr, air);
        app.setVerbose(false);
        app.start();
        QSignalSpy ready(&app, &simtrainingapp::readyToRide);
        QVERIFY(created.wait(3000));
        QVERIFY(ready.wait(5000));

        auto driver = [&] { return qobject_cast<domyostreadmill *>(manager.device()); };
        QTRY_VERIFY(driver() && driver()->VirtualDevice());
        QPointer<virtualtreadmill> device = qobject_cast<virtualtreadmill *>(driver()->VirtualDevice());
        QVERIFY(device);

        // The application starts the belt and asks for 10 km/h.
        QVERIFY(app.writeControlPoint(controlpoint::startOrResume()));
        QTRY_VERIFY(capture->contains("starting..."));
        QVERIFY(app.writeControlPoint(controlpoint::setTargetSpeed(10)));
        QTRY_COMPARE(driver()->currentSpeed(), 10.0);
        QCOMPARE(driver()->lastSpeedKmh(), 10.0);

        // Every second round the next link also drops, at a different write of its start-up.
        int writesOnLink = 0;
        int dropAtWrite = 0;
        int armNext = 0;
        connect(&machine, &simmachine::centralConnected, this, [&] { writesOnLink = 0; });
        connect(&machine, &simmachine::centralDisconnected, this, [&] {
            if (armNext == 1)
                machine.dropLinkOnNextWrite();
            else if (armNext > 1)
                dropAtWrite = armNext;
            armNext = 0;
        });
        connect(&machine, &simmachine::written, this, [&](const QByteArray &) {
            ++writesOnLink;
            if (dropAtWrite > 0 && writesOnLink == dropAtWrite - 1) {
                dropAtWrite = 0;
                machine.dropLinkOnNextWrite();
            }
        });

        capture->clear();
        int links = machine.connections();
        for (int round = 0; round < 100; ++round) {
            QPointer<domyostreadmill> old = driver();
            QVERIFY(old);
            const bool twice = round % 2 == 1;
            // 17 writes make the start-up with the belt running; this walks through all of them.
            armNext = twice ? (round / 2) % 17 + 1 : 0;
            machine.dropLinkOnNextWrite();

            const int expectedLinks = links + (twice ? 2 : 1);
            QVERIFY2(QTest::qWaitFor(
                         [&] {
                             return old.isNull() && machine.connections() >= expectedLinks && driver() &&
                                    driver()->currentSpeed() == 10.0 && machine.targetSpeed() == 10.0;
                         },
                         10000),
                     qPrintable(QString("round %1: links %2 of %3, speed %4")
                                    .arg(round)
                                    .arg(machine.connections())
                                    .arg(expectedLinks)
                                    .arg(driver() ? driver()->currentSpeed() : -1)));
            links = machine.connections();
            // The same PaceRelay, now fed by the new driver; the application never noticed.
            QTRY_COMPARE(device->attachedTreadmill(), static_cast<treadmill *>(driver()));
            QCOMPARE(qobject_cast<virtualtreadmill *>(driver()->VirtualDevice()), device.data());
            QVERIFY(device->connected());
            QCOMPARE(app.disconnections, 0);
        }

        QVERIFY(machine.linkLosses() >= 150);
        QCOMPARE(created.size(), machine.connections());
        QCOMPARE(app.connections, 1);
        // Every wait the drops cut short ended with the link, none on its time limit.
        QCOMPARE(capture->count(" exit for timeout, write not confirmed"), 0);
        QCOMPARE(capture->count("creating virtual treadmill interface..."), 0);
        // One attachment per driver that got its machine running: one per round.
        QCOMPARE(capture->count("virtualtreadmill treadmill attached"), 100);
        // Between two drivers the application got nothing stale, and afterwards the belt again.
        const int data = app.treadmillDataCount;
        QTRY_VERIFY_WITH_TIMEOUT(app.treadmillDataCount > data, 3000);
        QCOMPARE(app.lastTreadmill.speed, 10.0);
    }
};

QTEST_MAIN(tst_bridgereconnect)
#include "tst_bridgereconnect.moc"
