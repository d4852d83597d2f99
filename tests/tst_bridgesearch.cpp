// The search for the machine never ends, on the whole road: the simulated console, the real
// manager and Domyos driver, PaceRelay and the simulated training application. A treadmill
// switched on after the bridge is found by a later scan; one that goes away for several scans is
// found again, and the application stays connected to PaceRelay throughout. (Its own executable:
// PaceRelay lives for the process.)
#include "bluetooth.h"
#include "bridgebench.h"
#include "controlpoint.h"
#include "domyostreadmill.h"
#include "quietapp.h"
#include "scanlog.h"
#include "simdomyostreadmill.h"
#include "simradio.h"
#include "virtualtreadmill.h"

#include <QPointer>
#include <QTest>

namespace {
constexpr int scanMs = 200;
constexpr int firstPauseMs = 100;
constexpr int longestPauseMs = 400;
// Time enough for the longest pause, a scan and a connection, on a busy machine.
constexpr int findMs = 10000;
} // namespace

class tst_bridgesearch : public QObject, bridgebench
{
    Q_OBJECT

    static domyostreadmill *driverOf(bluetooth &manager) { return qobject_cast<domyostreadmill *>(manager.device()); }

    // Runs until the manager has started scan number attempt since its last driver.
    bool waitForAttempt(int attempt)
    {
        return QTest::qWaitFor(
            [&] { return capture->contains("BTLE scanning starts, attempt " + QString::number(attempt) + ","); },
            findMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(openBench());
        air->setScanDuration(scanMs);
    }

    void switchedOnAfterStart()
    {
        capture->clear();
        bluetooth manager(true, QString());
        manager.setScanSpacing(firstPauseMs, longestPauseMs);
        quietapp app(air);

        // Three scans end without a machine; each pause is twice the one before, up to the longest.
        QVERIFY(waitForAttempt(4));
        QVERIFY(!manager.device());
        QCOMPARE(scanPauses(capture->lines()).mid(0, 4),
                 QList<int>({0, firstPauseMs, 2 * firstPauseMs, longestPauseMs}));

        simdomyostreadmill machine;
        simmachine::rates fast;
        fast.speed = 100;
        machine.setRates(fast);
        QTRY_VERIFY_WITH_TIMEOUT(driverOf(manager) && driverOf(manager)->VirtualDevice(), findMs);
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), findMs);
        QVERIFY(app.writeControlPoint(controlpoint::startOrResume()));
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("starting..."), findMs);
        QVERIFY(app.writeControlPoint(controlpoint::setTargetSpeed(6)));
        QTRY_COMPARE_WITH_TIMEOUT(app.lastTreadmill.speed, 6.0, findMs);
        QCOMPARE(machine.connections(), 1);
    }

    void awayAfterDrop()
    {
        capture->clear();
        simdomyostreadmill machine;
        simmachine::rates fast;
        fast.speed = 100;
        machine.setRates(fast);
        bluetooth manager(true, QString());
        manager.setScanSpacing(firstPauseMs, longestPauseMs);
        quietapp app(air);

        QTRY_VERIFY_WITH_TIMEOUT(driverOf(manager) && driverOf(manager)->VirtualDevice(), findMs);
        QPointer<virtualtreadmill> relay = qobject_cast<virtualtreadmill *>(driverOf(manager)->VirtualDevice());
        QVERIFY(relay);
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), findMs);
        QVERIFY(app.writeControlPoint(controlpoint::startOrResume()));
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("starting..."), findMs);
        QVERIFY(app.writeControlPoint(controlpoint::setTargetSpeed(8)));
        QTRY_COMPARE_WITH_TIMEOUT(app.lastTreadmill.speed, 8.0, findMs);
        QCOMPARE(app.connections, 1);

        // Switched off: the link drops and the machine stays quiet for three scans.
        capture->clear();
        QPointer<domyostreadmill> first = driverOf(manager);
        machine.powerOff();
        QTRY_VERIFY(first.isNull());
        QVERIFY(waitForAttempt(4));
        QVERIFY(!manager.device());
        QCOMPARE(scanPauses(capture->lines()).mid(0, 4),
                 QList<int>({0, firstPauseMs, 2 * firstPauseMs, longestPauseMs}));
        QVERIFY(relay->connected());

        // Back on: found by the next scan, and the belt's values reach the application again.
        machine.powerOn();
        QTRY_VERIFY_WITH_TIMEOUT(driverOf(manager) && relay->attachedTreadmill() == driverOf(manager), findMs);
        QCOMPARE(machine.connections(), 2);
        const int before = app.treadmillDataCount;
        QTRY_VERIFY_WITH_TIMEOUT(app.treadmillDataCount > before, findMs);
        QTRY_COMPARE_WITH_TIMEOUT(app.lastTreadmill.speed, 8.0, findMs);
        QVERIFY(relay->connected());
        QCOMPARE(app.connections, 1);
        QCOMPARE(app.disconnections, 0);
    }
};

QTEST_MAIN(tst_bridgesearch)
#include "tst_bridgesearch.moc"
