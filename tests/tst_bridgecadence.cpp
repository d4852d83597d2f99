// The crank count a cadence-sensor receiver sees while the bike loses its link and is found again:
// the simulated bike, the real manager, driver and virtual bike in its cadence-sensor mode, and
// the simulated training application. A count that went back would read as a wrap, that is as a
// huge cadence. (Its own executable: the mode of each family's PaceRelay is fixed for the process.)
#include "bluetooth.h"
#include "bridgebench.h"
#include "domyosbike.h"
#include "echelonconnectsport.h"
#include "leperipheral.h"
#include "simdomyosbike.h"
#include "simechelonbike.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "virtualbike.h"

#include <QPointer>
#include <QSettings>
#include <QTest>

#include <memory>

class tst_bridgecadence : public QObject, bridgebench
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        useOwnSettings(QStringLiteral("Kestrun-tests-bridgecadence"));
        QSettings().setValue(QStringLiteral("bike_cadence_sensor"), true);
        QVERIFY(openBench());
    }

    void cleanupTestCase() { QSettings().remove(QStringLiteral("bike_cadence_sensor")); }

    void countGoesOnAcrossAReconnection_data()
    {
        QTest::addColumn<bool>("domyos");
        QTest::newRow("Domyos bike") << true;
        QTest::newRow("Echelon bike") << false;
    }
    void countGoesOnAcrossAReconnection()
    {
        QFETCH(bool, domyos);
        std::unique_ptr<simmachine> machine;
        if (domyos)
            machine = std::make_unique<simdomyosbike>();
        else
            machine = std::make_unique<simechelonbike>();
        simmachine::rates fast;
        fast.cadence = 1000;
        machine->setRates(fast);
        machine->setCadence(90);
        machine->setTargetResistance(5);
        bluetooth manager(true, machine->name());
        QTRY_VERIFY_WITH_TIMEOUT(manager.device() && manager.device()->VirtualDevice(), 5000);
        QPointer<bluetoothdevice> first = manager.device();
        auto *device = qobject_cast<virtualbike *>(first->VirtualDevice());
        QVERIFY(device);
        QVERIFY(device->cadenceSensor());

        // The application takes this PaceRelay, not one an earlier test may have left on the air.
        simtrainingapp app(nullptr, air);
        app.setVerbose(false);
        app.setPeerAddress(device->peripheral()->localAddress());
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady(), 5000);
        QCOMPARE(app.foundProfile(), simtrainingapp::CadenceSensorProfile);
        QList<QPair<int, int>> seen;
        connect(&app, &simtrainingapp::cscMeasurement, this,
                [&](int revolutions, int eventTime) { seen << qMakePair(revolutions, eventTime); });
        QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty() && seen.last().first >= 3, 8000);
        const int before = seen.last().first;

        // Lost and found again; the new link stays quiet for a while, so the new driver's count is
        // what the receiver gets until the bike talks.
        machine->setSilent(true);
        machine->dropLink();
        QTRY_VERIFY(first.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(manager.device() && device->attachedBike() == manager.device(), 8000);
        const int attached = seen.size();
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= attached + 2, 5000);
        machine->setSilent(false);
        QTRY_VERIFY_WITH_TIMEOUT(seen.last().first >= before + 3, 8000);

        // Neither the count nor its time ever goes back (the test is far too short for either to
        // wrap at 65536).
        for (int i = 1; i < seen.size(); ++i) {
            QVERIFY2(seen.at(i).first >= seen.at(i - 1).first,
                     qPrintable(QString("revolutions %1 after %2").arg(seen.at(i).first).arg(seen.at(i - 1).first)));
            QVERIFY2(seen.at(i).second >= seen.at(i - 1).second,
                     qPrintable(QString("event time %1 after %2").arg(seen.at(i).second).arg(seen.at(i - 1).second)));
        }
        QCOMPARE(app.disconnections, 0);
    }
};

QTEST_MAIN(tst_bridgecadence)
#include "tst_bridgecadence.moc"
