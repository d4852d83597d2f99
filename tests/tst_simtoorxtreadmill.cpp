// The Toorx RFCOMM treadmill end to end on the simulated air: the simulated machine, the manager
// and the real driver.
#include "airscope.h"
#include "bluetooth.h"
#include "logcapture.h"
#include "requestvalues.h"
#include "simtoorxtreadmill.h"
#include "toorxlines.h"
#include "toorxtreadmill.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

class tst_simtoorxtreadmill : public QObject
{
    Q_OBJECT

    airscope air;

    static toorxtreadmill *driverOf(bluetooth &manager) { return qobject_cast<toorxtreadmill *>(manager.device()); }

private slots:
    void init() { air.renew(); }
    void cleanup() { air.reset(); }

    void foundByNameAndPolled()
    {
        // A phone nearby publishes a serial port too; the unfiltered search reports it first.
        simtoorxtreadmill phone("Pixel 7");
        simtoorxtreadmill machine;
        QVERIFY(machine.name().startsWith("TRX ROUTE KEY "));
        machine.setTargetSpeed(8);
        machine.setTargetIncline(4);
        machine.settle();
        logcapture log;
        bluetooth manager(true, QString());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        toorxtreadmill *driver = driverOf(manager);
        QCOMPARE(driver->deviceInfo.address(), machine.address());
        QCOMPARE(log.count("Found new service: SerialPort({00001101-0000-1000-8000-00805f9b34fb})"), 1);
        QCOMPARE(phone.connections(), 0);
        QCOMPARE(machine.connections(), 1);

        QTRY_COMPARE(driver->currentSpeed(), 8.0);
        QCOMPARE(driver->currentInclination(), 4.0);
        QCOMPARE(driver->currentHeart(), uint8_t(0));
        QTRY_VERIFY(driver->elapsedSeconds >= 1);
        QVERIFY(machine.polls() > 0);
        QCOMPARE(machine.rejected(), 0);
        QCOMPARE(machine.lastLine().size(), toorxlines::statusLength);

        // Requests stay with the device model; the machine hears nothing but polls.
        driver->changeSpeed(11);
        QTest::qWait(500);
        QCOMPARE(driver->requestedSpeed, std::optional<double>(11.0));
        QCOMPARE(machine.rejected(), 0);
        QCOMPARE(machine.targetSpeed(), 8.0);

        machine.pressStop();
        machine.settle();
        QTRY_COMPARE(driver->currentSpeed(), 0.0);
    }

    void faultsOnTheLink()
    {
        simtoorxtreadmill machine;
        machine.setTargetSpeed(6);
        machine.settle();
        logcapture log;
        bluetooth manager(true, machine.name());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        QPointer<toorxtreadmill> first = driverOf(manager);
        QTRY_COMPARE(first->currentSpeed(), 6.0);

        // Garbage, with and without line ends, and a silent spell.
        machine.sendGarbage(QByteArray("\x01\x02\x03\n", 4));
        machine.sendGarbage(QByteArray(40, '\n'));
        machine.sendGarbage(64);
        machine.setSilent(true);
        machine.setTargetSpeed(9);
        machine.settle();
        QTest::qWait(500);
        QVERIFY(first);
        machine.setSilent(false);
        QTRY_COMPARE(first->currentSpeed(), 9.0);

        // The link drops: the manager finds the machine again and a new driver reads it.
        machine.dropLink();
        QTRY_VERIFY(first.isNull());
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        QTRY_COMPARE(driverOf(manager)->currentSpeed(), 9.0);
        QCOMPARE(machine.connections(), 2);
        QCOMPARE(machine.linkLosses(), 1);

        // Switched off and on again.
        QPointer<toorxtreadmill> second = driverOf(manager);
        machine.powerOff();
        QTRY_VERIFY(second.isNull());
        QTest::qWait(300);
        QVERIFY(!manager.device());
        machine.powerOn();
        QTRY_VERIFY(driverOf(manager) && driverOf(manager)->initDone);
        QTRY_COMPARE(driverOf(manager)->currentSpeed(), 9.0);
        QCOMPARE(log.count("Serial port service found"), 3);
    }
};

QTEST_GUILESS_MAIN(tst_simtoorxtreadmill)
#include "tst_simtoorxtreadmill.moc"
