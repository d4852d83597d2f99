// -full-ftms end to end on the simulated air: the simulated Domyos console, the real manager and
// driver, the real PaceRelay with the complete profile and a training application that follows
// the FTMS standard. Its targets reach the belt only once it holds control, and the belt's values
// come back with the elapsed time. (Its own executable: PaceRelay lives for the process.)
#include "bluetooth.h"
#include "bridgebench.h"
#include "controlpoint.h"
#include "domyosframes.h"
#include "domyostreadmill.h"
#include "fitnessdata.h"
#include "ftmscontrol.h"
#include "options.h"
#include "quietapp.h"
#include "requestlimits.h"
#include "simdomyostreadmill.h"
#include "simradio.h"
#include "simtrainingapp.h"

#include <QTest>

class tst_bridgefullftms : public QObject, bridgebench
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        fullFtms = true;
        QVERIFY(openBench());
    }
    void cleanupTestCase() { fullFtms = false; }

    void targetsReachTheBeltUnderControl()
    {
        simdomyostreadmill machine;
        simmachine::rates fast;
        fast.speed = 100;
        fast.incline = 100;
        machine.setRates(fast);
        bluetooth manager(true, QString());
        quietapp app(air);
        app.setStrict(true);
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 8000);
        QCOMPARE(app.feature, QByteArray::fromHex("0814000003000000"));
        QCOMPARE(app.speedRange, ftmscontrol::rangeValue(ftmscontrol::speedRange()));
        auto *driver = qobject_cast<domyostreadmill *>(manager.device());
        QVERIFY(driver);

        // Without control nothing reaches the belt.
        QCOMPARE(ask(app, controlpoint::setTargetSpeed(9)), QByteArray::fromHex("800205"));
        QTest::qWait(1500);
        QVERIFY(machine.targetSpeed() != 9.0);

        QCOMPARE(ask(app, controlpoint::requestControl()), QByteArray::fromHex("800001"));
        QCOMPARE(ask(app, controlpoint::startOrResume()), QByteArray::fromHex("800701"));
        // The driver writes no speed to a belt that has not started moving.
        QTRY_VERIFY_WITH_TIMEOUT(driver->currentSpeed() > 0, 5000);
        QCOMPARE(ask(app, controlpoint::setTargetSpeed(9)), QByteArray::fromHex("800201"));
        QTRY_VERIFY_WITH_TIMEOUT(!app.statuses.isEmpty() && app.statuses.last() == QByteArray::fromHex("058403"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(machine.targetSpeed(), 9.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app.lastTreadmill.speed, 9.0, 8000);
        // Out of the family's range: refused, the belt keeps its target.
        QCOMPARE(ask(app, controlpoint::setTargetSpeed(30)), QByteArray::fromHex("800203"));
        QTest::qWait(1500);
        QCOMPARE(machine.targetSpeed(), 9.0);
        QVERIFY(fitnessdata::decodeTreadmillData(app.lastRaw.value(QBluetoothUuid(quint16(0x2acd)))).hasElapsed);
    }

    // Start and Stop pressed on the console reach the application as the user's statuses, with
    // the Training Status, though it never asked.
    void consoleStartAndStopNotified()
    {
        simdomyostreadmill machine;
        simmachine::rates fast;
        fast.speed = 100;
        machine.setRates(fast);
        bluetooth manager(true, QString());
        connect(&manager, &bluetooth::deviceConnected, this, [&] {
            if (auto *d = qobject_cast<domyostreadmill *>(manager.device()))
                d->setLastSpeed(5);
        });
        quietapp app(air);
        app.setStrict(true);
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 8000);
        auto *driver = qobject_cast<domyostreadmill *>(manager.device());
        QVERIFY(driver);
        capture->clear();
        machine.pressStart();
        QTRY_VERIFY_WITH_TIMEOUT(driver->currentSpeed() > 0, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(app.statuses.contains(QByteArray::fromHex("04")), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(app.trainingStatus, QByteArray::fromHex("000d"), 3000);
        QVERIFY(capture->contains("virtualtreadmill started on the machine"));
        machine.pressStop();
        QTRY_COMPARE_WITH_TIMEOUT(driver->currentSpeed(), 0.0, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(app.statuses.last(), QByteArray::fromHex("0201"), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(app.trainingStatus, QByteArray::fromHex("0001"), 3000);
        QCOMPARE(app.statuses.count(QByteArray::fromHex("04")), 1);
    }

    // The user's limit: a target the machine would take is refused above it and never reaches
    // the belt; one below it does.
    void targetAboveTheUserLimitRefused()
    {
        requestlimits::active().maxSpeed = 10;
        simdomyostreadmill machine;
        simmachine::rates fast;
        fast.speed = 100;
        fast.incline = 100;
        machine.setRates(fast);
        bluetooth manager(true, QString());
        quietapp app(air);
        app.setStrict(true);
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 8000);
        auto *driver = qobject_cast<domyostreadmill *>(manager.device());
        QVERIFY(driver);
        capture->clear();
        QCOMPARE(ask(app, controlpoint::requestControl()), QByteArray::fromHex("800001"));
        QCOMPARE(ask(app, controlpoint::startOrResume()), QByteArray::fromHex("800701"));
        // The start resumes the belt at its last speed: a target sent before it is taken would
        // be overtaken by it.
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("starting..."), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(driver->currentSpeed() > 0, 5000);
        QCOMPARE(ask(app, controlpoint::setTargetSpeed(12)), QByteArray::fromHex("800203"));
        QVERIFY(capture->contains("virtualtreadmill request above the user's limit refused 02 b0 04"));
        QCOMPARE(ask(app, controlpoint::setTargetSpeed(8)), QByteArray::fromHex("800201"));
        QTRY_COMPARE_WITH_TIMEOUT(machine.targetSpeed(), 8.0, 5000);
        for (const QByteArray &f : machine.frames())
            if (f.size() > 1 && quint8(f.at(1)) == domyosframes::targets)
                QVERIFY(domyosframes::targetSpeedRaw(f) <= 100);
        requestlimits::active() = requestlimits();
    }
};

QTEST_GUILESS_MAIN(tst_bridgefullftms)
#include "tst_bridgefullftms.moc"
