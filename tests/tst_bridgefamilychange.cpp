// The machine family changes during a run: a treadmill is bridged, switched off, and a bike is
// found instead. The process keeps one PaceRelay, on one peripheral: the application connected to
// the treadmill's is let go, finds the same PaceRelay again and rides it as a bike.
#include "bluetooth.h"
#include "bridgebench.h"
#include "domyostreadmill.h"
#include "echelonconnectsport.h"
#include "simdomyostreadmill.h"
#include "simechelonbike.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"

#include <QPointer>
#include <QTest>

class tst_bridgefamilychange : public QObject, bridgebench
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(openBench()); }

    void onePaceRelayAcrossFamilies()
    {
        auto treadmillMachine = std::make_unique<simdomyostreadmill>();
        treadmillMachine->setHeart(120);
        bluetooth manager(true, QString());
        manager.setScanSpacing(100, 400);
        simtrainingapp app(nullptr, air);
        app.setVerbose(false);
        app.start();

        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<domyostreadmill *>(manager.device()) && manager.device()->VirtualDevice(),
                                 5000);
        QPointer<virtualtreadmill> asTreadmill = qobject_cast<virtualtreadmill *>(manager.device()->VirtualDevice());
        QVERIFY(asTreadmill);
        leperipheral *peripheral = asTreadmill->peripheral();
        QTRY_VERIFY_WITH_TIMEOUT(app.isReady() && app.treadmillDataCount > 0, 5000);
        QCOMPARE(app.foundProfile(), simtrainingapp::TreadmillProfile);
        const int connections = app.connections;

        // The treadmill goes; a bike is there instead.
        treadmillMachine->powerOff();
        treadmillMachine.reset();
        simechelonbike bikeMachine;
        bikeMachine.setCadence(60);
        QTRY_VERIFY_WITH_TIMEOUT(
            qobject_cast<echelonconnectsport *>(manager.device()) && manager.device()->VirtualDevice(), 10000);
        auto *asBike = qobject_cast<virtualbike *>(manager.device()->VirtualDevice());
        QVERIFY(asBike);
        QCOMPARE(asBike->peripheral(), peripheral);
        QTRY_VERIFY(asTreadmill.isNull());

        // The application was let go and comes back to the same PaceRelay, now a bike.
        QTRY_VERIFY_WITH_TIMEOUT(app.connections > connections && app.isReady(), 10000);
        QCOMPARE(app.foundProfile(), simtrainingapp::BikeProfile);
        const int bikeData = app.indoorBikeDataCount;
        QTRY_VERIFY_WITH_TIMEOUT(app.indoorBikeDataCount >= bikeData + 2, 5000);
        QCOMPARE(capture->count("creating virtual treadmill interface..."), 1);
        QCOMPARE(capture->count("creating virtual bike interface..."), 1);
    }
};

QTEST_MAIN(tst_bridgefamilychange)
#include "tst_bridgefamilychange.moc"
