// The Echelon Connect Sport driver on the simulated air: start-up waiting for replies, the
// counter-stamped poll, the status notifications and what is derived from the cadence, requests
// the bike cannot take, the virtual bike, and lost links.
#include "airscope.h"
#include "bluetooth.h"
#include "echelonconnectsport.h"
#include "echelonframes.h"
#include "logcapture.h"
#include "scriptedmachine.h"
#include "simradio.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

class tst_echelonconnectsport : public QObject
{
    Q_OBJECT

    // The virtual bikes, and with them their peripherals, are made on this air.
    airscope air;

    struct rig : scriptedrig<echelonconnectsport>
    {
        echelonframes::status values;
        bool answerStartup = true;
        bool answerPolls = true;
    };

    void start(rig &r, const QString &name)
    {
        r.machine = new scriptedmachine(name, echelonframes::serviceUuid(), echelonframes::writeUuid(),
                                        {echelonframes::notify1Uuid(), echelonframes::notify2Uuid()}, this);
        r.machine->onWrite = [&r](const QByteArray &v) {
            const bool poll = v.size() == 5 && v.startsWith(QByteArray::fromHex("f0a001"));
            // Polls are answered on the second characteristic, start-up frames on the first.
            if (poll && r.answerPolls)
                r.machine->notify(echelonframes::encodeStatus(r.values), 1);
            if (!poll && r.answerStartup)
                r.machine->notify(QByteArray::fromHex("f0a1") + v.mid(2, 1), 0);
        };
        r.attach(new echelonconnectsport(false, true), name);
    }

    static QList<QByteArray> polls(const QList<QByteArray> &writes)
    {
        QList<QByteArray> result;
        for (const QByteArray &w : writes)
            if (w.size() == 5 && w.startsWith(QByteArray::fromHex("f0a001")))
                result << w;
        return result;
    }

    static QList<double> values(const QStringList &log, const QString &prefix)
    {
        QList<double> result;
        for (const QString &l : log)
            if (l.startsWith(prefix))
                result << l.mid(prefix.size()).toDouble();
        return result;
    }

private slots:
    void initTestCase() { air.renew(); }

    void startupWaitsForEachReply()
    {
        rig r;
        start(r, "ECH-SPORT-0001");
        QTRY_VERIFY(r.driver->initDone);
        QVERIFY(r.driver->connected());
        QCOMPARE(r.machine->subscriptions, 2);
        QVERIFY(r.driver->VirtualDevice());
        QCOMPARE(r.log.count("creating virtual bike interface..."), 1);

        const QList<QByteArray> writes = r.machine->takeReceived();
        QCOMPARE(writes.mid(0, 7), echelonframes::startup());
        // Each start-up frame goes out only after the bike answered the one before.
        const QStringList sent = r.log.filter(QRegularExpression("^( >> | << )"));
        int at = sent.indexOf(" >> f0 a1 00 91 // init");
        QVERIFY(at >= 0);
        for (int i = 0; i < 7; ++i) {
            QVERIFY2(sent.at(at).startsWith(" >> ") && sent.at(at).endsWith(" // init"), qPrintable(sent.at(at)));
            QVERIFY2(sent.at(at + 1).startsWith(" << f0 a1"), qPrintable(sent.at(at + 1)));
            at += 2;
        }
        QVERIFY(!r.log.contains(" exit for timeout"));

        // Then polls, quiet, each counter the one after the last, with its checksum.
        QTRY_VERIFY(polls(r.machine->received).size() >= 5);
        const QList<QByteArray> p = polls(r.machine->takeReceived());
        for (int i = 0; i < p.size(); ++i) {
            const uint8_t c = uint8_t(p.at(i).at(3));
            QCOMPARE(p.at(i), echelonframes::poll(c));
            if (i > 0)
                QCOMPARE(c, echelonframes::nextCounter(uint8_t(p.at(i - 1).at(3))));
        }
        QCOMPARE(r.log.filter("noOp").size(), 0);
    }

    void silentBikeDoesNotHoldTheStartup()
    {
        rig r;
        r.answerStartup = false;
        r.answerPolls = false;
        start(r, "ECH-SPORT-0002");
        QTRY_VERIFY_WITH_TIMEOUT(r.driver->initDone, 6000);
        QCOMPARE(r.log.count(" exit for timeout"), 7);
        QTRY_VERIFY(!polls(r.machine->received).isEmpty());
    }

    void cadenceAndWhatFollows()
    {
        rig r;
        r.values.cadence = 60;
        r.values.elapsedSeconds = 0x7D;
        r.values.distanceHundredths = 0x1F4;
        start(r, "ECH-SPORT-0003");
        QTRY_COMPARE(int(r.driver->currentCadence()), 60);
        QCOMPARE(r.driver->currentSpeed(), 22.4985732);
        QCOMPARE(r.driver->calories(), 0.0);
        QCOMPARE(int(r.driver->watts()), 13);
        QCOMPARE(int(r.driver->currentResistance()), 0);
        QTRY_VERIFY(r.log.contains("Current Local elapsed: 00:02:05"));
        QVERIFY(r.log.contains("Current Distance: 5"));
        QVERIFY(r.log.contains("Current Cadence: 60"));
        QVERIFY(r.log.contains("Current Speed: 22.4986"));
        QVERIFY(r.log.contains("Current Watt: 13"));

        // The console clock moves on; the bridge integrates the cadence meanwhile.
        for (int i = 0; i < 25; ++i) {
            r.values.elapsedSeconds += 1;
            QTest::qWait(100);
        }
        QVERIFY(r.driver->distanceKm > 0);
        QVERIFY(r.driver->distanceKm < 22.5 * 4 / 3600.0);
        // The energy of the same intervals at 13 W: 13 W x s / 4184 / 0.24, as the distance is
        // 22.4985732 km/h x s.
        QVERIFY(r.driver->calories() > 0);
        const double seconds = r.driver->distanceKm / 22.4985732 * 3600;
        QCOMPARE(r.driver->calories(), 13 * seconds / 4184 / 0.24);
        QVERIFY(r.driver->currentCrankRevolutions() >= 1);

        // The published pair changes only on whole revolutions, and always to the local count.
        const QList<double> local = values(r.log, "Local Current CrankRevs: ");
        const QList<double> published = values(r.log, "Current CrankRevs: ");
        const QList<double> localTime = values(r.log, "Local Last CrankEventTime: ");
        const QList<double> publishedTime = values(r.log, "Last CrankEventTime: ");
        QCOMPARE(local.size(), published.size());
        QVERIFY(local.size() >= 10);
        int changes = 0;
        for (int i = 1; i < local.size(); ++i) {
            QCOMPARE(std::floor(published.at(i)), std::floor(local.at(i)));
            if (published.at(i) != published.at(i - 1)) {
                ++changes;
                QVERIFY(std::floor(published.at(i)) > std::floor(published.at(i - 1)));
                QCOMPARE(publishedTime.at(i), localTime.at(i));
            } else {
                QCOMPARE(publishedTime.at(i), publishedTime.at(i - 1));
            }
        }
        QVERIFY(changes >= 1);
    }

    void standingStillIsNotCredited()
    {
        rig r;
        start(r, "ECH-SPORT-0004");
        QTRY_VERIFY(r.log.contains("Current Cadence: 0"));
        // A bike at rest sends the same status again and again; the repeats are dropped.
        QTest::qWait(1500);
        const double revs = values(r.log, "Local Current CrankRevs: ").last();
        r.values.cadence = 90;
        QTRY_COMPARE(int(r.driver->currentCadence()), 90);
        QCOMPARE(r.driver->distanceKm, 0.0);
        QCOMPARE(values(r.log, "Local Current CrankRevs: ").last(), revs);
        QCOMPARE(int(r.driver->watts()), 25);
    }

    void repeatsAndOtherLengthsIgnored()
    {
        rig r;
        r.answerPolls = false;
        start(r, "ECH-SPORT-0005");
        QTRY_VERIFY(r.driver->initDone);
        r.values.cadence = 70;
        const QByteArray status = echelonframes::encodeStatus(r.values);
        air->setRepeatNotifications(r.machine->address(), 1);
        r.machine->notify(status, 0);
        QTRY_COMPARE(r.log.count(" << " + QString::fromLatin1(status.toHex(' '))), 2);
        QCOMPARE(r.log.count("Current Cadence: 70"), 1);
        air->setRepeatNotifications(r.machine->address(), 0);
        r.values.cadence = 80;
        r.machine->notify(echelonframes::encodeStatus(r.values).left(12), 1);
        r.machine->notify(echelonframes::encodeStatus(r.values) + QByteArray(1, 0), 1);
        QTRY_COMPARE(r.log.filter(QRegularExpression("^ << " + QString::fromLatin1(status.left(2).toHex(' ')))).size(),
                     4);
        QCOMPARE(int(r.driver->currentCadence()), 70);
    }

    void requestsAreLoggedNotSent()
    {
        rig r;
        start(r, "ECH-SPORT-0006");
        QTRY_VERIFY(r.driver->initDone);
        QSignalSpy started(r.driver, &bike::bikeStarted);
        QTRY_VERIFY(!polls(r.machine->received).isEmpty());
        r.machine->takeReceived();

        r.driver->changeResistance(20);
        QTRY_VERIFY(r.log.contains("writing resistance 15"));
        QVERIFY(!r.driver->requestedResistance);
        r.driver->changeResistance(0);
        QTRY_VERIFY(r.log.contains("writing resistance 1"));
        r.driver->changeResistance(7);
        QTRY_VERIFY(r.log.contains("writing resistance 7"));
        r.driver->stop();
        QTRY_VERIFY(r.log.contains("stopping..."));
        QVERIFY(!r.driver->stopRequested);
        QTest::qWait(250);
        QList<QByteArray> writes = r.machine->takeReceived();
        QVERIFY(!writes.isEmpty());
        QCOMPARE(polls(writes), writes); // nothing but polls reached the bike
        QCOMPARE(int(r.driver->currentResistance()), 0);

        r.driver->start();
        QVERIFY(started.wait(3000));
        QVERIFY(r.log.contains("starting..."));
        writes = r.machine->takeReceived();
        const int at = writes.indexOf(echelonframes::startupA());
        QVERIFY(at >= 0);
        QCOMPARE(writes.mid(at, 7), echelonframes::startup());
    }

    void lostLinkKeepsTheVirtualBike()
    {
        logcapture log;
        rig r;
        r.values.cadence = 55;
        r.machine = new scriptedmachine("ECH-SPORT-0007", echelonframes::serviceUuid(), echelonframes::writeUuid(),
                                        {echelonframes::notify1Uuid(), echelonframes::notify2Uuid()}, this);
        int writesSeen = 0;
        r.machine->onWrite = [&](const QByteArray &) {
            // The tenth write of the first connection is never confirmed: the link drops under it.
            if (++writesSeen == 10)
                air->dropLinkOnNextWrite(r.machine->address());
            r.values.elapsedSeconds++;
            r.machine->notify(echelonframes::encodeStatus(r.values), 0);
        };
        bluetooth manager(true, "ECH-SPORT-0007");
        QSignalSpy connectedSpy(&manager, &bluetooth::deviceConnected);
        QVERIFY(connectedSpy.wait(3000));
        QPointer<bluetoothdevice> first = manager.device();
        QVERIFY(qobject_cast<echelonconnectsport *>(first));
        QTRY_VERIFY(first->VirtualDevice());
        QObject *virtualDevice = first->VirtualDevice();
        QTRY_VERIFY(first.isNull());
        QTRY_VERIFY(manager.device());
        auto *second = qobject_cast<echelonconnectsport *>(manager.device());
        QVERIFY(second);
        QTRY_VERIFY_WITH_TIMEOUT(second->initDone, 5000);
        QCOMPARE(second->VirtualDevice(), virtualDevice);
        QTRY_COMPARE(int(second->currentCadence()), 55);
        QVERIFY(log.contains("LowEnergy controller disconnected"));
        // Made once in the manager's run, by the first driver; the second one took it over.
        QCOMPARE(log.count("creating virtual bike interface..."), 1);
    }
};

QTEST_GUILESS_MAIN(tst_echelonconnectsport)
#include "tst_echelonconnectsport.moc"
