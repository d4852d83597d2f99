// The discovery manager on the simulated air: the name rules, driver creation and replacement.
#include "airscope.h"
#include "bluetooth.h"
#include "devicefamily.h"
#include "leperipheral.h"
#include "logcapture.h"
#include "samplepair.h"
#include "scanlog.h"
#include "signalhandler.h"
#include "simradio.h"
#include "treadmill.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Stands in for a family's driver: records what the manager hands it.
class fakedriver : public treadmill
{
    Q_OBJECT
public:
    explicit fakedriver(devicefamily f) : family(f) {}
    devicefamily family;
    QBluetoothDeviceInfo handedOver;
    int searchingStops = 0;
    // The machine could not be reached.
    void fail() { giveUp(); }

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &device) override { handedOver = device; }
    void searchingStop() { ++searchingStops; }

signals:
    void speedChanged(double speed);
};

class testhandler : public SignalHandler
{
public:
    testhandler() : SignalHandler(SIG_INT) {}
    bool handleSignal(int) override { return true; }
};

class tst_bluetooth : public QObject
{
    Q_OBJECT

    airscope air;
    QList<QPointer<fakedriver>> created;

    // The manager's drivers are fakes that record what they are handed.
    void fake(bluetooth &manager)
    {
        manager.setDriverFactory([this](devicefamily f, const bluetooth &) {
            auto *d = new fakedriver(f);
            created << d;
            return d;
        });
    }

private slots:
    void rules_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("family");
        const int none = int(devicefamily::None);
        QTest::newRow("bike with serial") << "Domyos-Bike-4213" << "" << int(devicefamily::DomyosBike);
        QTest::newRow("treadmill model and serial") << "Domyos-TC-0398" << "" << int(devicefamily::DomyosTreadmill);
        QTest::newRow("bridge") << "PaceRelay" << "" << none;
        QTest::newRow("lower-case prefix") << "domyos-TC" << "" << none;
        QTest::newRow("filter ignores case") << "ECH-SPORT-1" << "ech-sport-1"
                                             << int(devicefamily::EchelonConnectSport);
        QTest::newRow("filter compares the whole name") << "ECH-SPORT-1" << "ECH-SPORT" << none;
        QTest::newRow("classic Toorx") << "TRX ROUTE KEY 12" << "" << int(devicefamily::ToorxTreadmill);
        QTest::newRow("BLE Toorx") << "TOORX-30" << "" << int(devicefamily::TrxAppGateUsbTreadmill);
        QTest::newRow("unknown") << "Fitbit" << "" << none;
        QTest::newRow("empty") << "" << "" << none;
        QTest::newRow("filter refuses another family") << "Domyos-TC" << "TOORX" << none;
    }

    void rules()
    {
        QFETCH(QString, name);
        QFETCH(QString, filter);
        QFETCH(int, family);
        QCOMPARE(int(familyForName(name, filter)), family);
    }

    void init()
    {
        air.renew();
        created.clear();
    }

    void cleanup() { air.reset(); }

    void findsConnectsAndReplaces()
    {
        logcapture log;
        sampleperipheral bridge(QStringLiteral("PaceRelay"));
        sampleperipheral other(QStringLiteral("domyos-lower"));
        sampleperipheral machine(QStringLiteral("Domyos-TC-0398"));
        bluetooth manager(true, QString());
        fake(manager);
        QSignalSpy found(&manager, &bluetooth::deviceFound);
        QSignalSpy connectedSpy(&manager, &bluetooth::deviceConnected);

        QVERIFY(connectedSpy.wait(2000));
        QCOMPARE(created.size(), 1);
        fakedriver *first = created.first();
        QCOMPARE(manager.device(), first);
        QCOMPARE(first->family, devicefamily::DomyosTreadmill);
        QCOMPARE(first->handedOver.name(), QString("Domyos-TC-0398"));
        QTRY_VERIFY(first->searchingStops >= 1); // the scan stopped for the Domyos driver
        QVERIFY(log.contains("Found new device: Domyos-TC-0398 (" + machine.controller->localAddress().toString() +
                             ") 0:0"));

        // The driver's loss: no driver at once, deleted later, and the scan finds the machine again.
        emit first->disconnected();
        QVERIFY(!manager.device());
        QPointer<fakedriver> gone(first);
        QVERIFY(connectedSpy.wait(2000));
        QVERIFY(gone.isNull());
        QCOMPARE(created.size(), 2);
        QCOMPARE(manager.device(), created.last().data());
        QVERIFY(found.size() >= 2);
        for (const QPointer<fakedriver> &d : created)
            if (d)
                QCOMPARE(d->family, devicefamily::DomyosTreadmill);
    }

    // Scans that fail or end without a machine are followed by others, each pause twice the one
    // before up to the longest, until the machine turns up.
    void keepsLooking()
    {
        logcapture log;
        air->setScanDuration(100);
        air->setScanFails(true);
        bluetooth manager(true, QString());
        fake(manager);
        manager.setScanSpacing(50, 200);
        QTRY_VERIFY(log.count("BTLE scanning error 2 The adapter is switched off") >= 3);
        air->setScanFails(false);
        QTRY_VERIFY(log.contains("BTLE scanning starts, attempt 6, after 200 ms"));
        QVERIFY(created.isEmpty());
        QCOMPARE(scanPauses(log.lines()).mid(0, 6), QList<int>({0, 50, 100, 200, 200, 200}));

        sampleperipheral machine(QStringLiteral("Domyos-TC-0398"));
        QTRY_COMPARE(created.size(), 1);
        QCOMPARE(manager.device(), created.first().data());
    }

    // A driver that could not reach its machine is replaced after a pause that grows with every
    // failure; a machine reached and lost is looked for at once, and the pauses start over.
    void failedDriversAreSpaced()
    {
        logcapture log;
        sampleperipheral machine(QStringLiteral("Domyos-TC-0398"));
        bluetooth manager(true, QString());
        fake(manager);
        manager.setScanSpacing(50, 200);
        QTRY_COMPARE(created.size(), 1);
        created.last()->fail();
        QVERIFY(!manager.device());
        QTRY_COMPARE(created.size(), 2);
        created.last()->fail();
        QTRY_COMPARE(created.size(), 3);
        emit created.last()->disconnected();
        QTRY_COMPARE(created.size(), 4);
        created.last()->fail();
        QTRY_COMPARE(created.size(), 5);
        QCOMPARE(scanPauses(log.lines()), QList<int>({0, 50, 100, 0, 50}));
        QCOMPARE(manager.device(), created.last().data());
    }

    // What the manager does around each family's driver: only the Domyos drivers wait for the
    // scan to stop, only the Domyos treadmill's speed goes into the state file.
    void eachFamilyItsDriver_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("family");
        QTest::addColumn<bool>("waitsForScanStop");
        QTest::addColumn<bool>("keepsStateFile");
        QTest::newRow("Domyos bike") << "Domyos-Bike-4213" << int(devicefamily::DomyosBike) << true << false;
        QTest::newRow("Domyos treadmill") << "Domyos-TC-0398" << int(devicefamily::DomyosTreadmill) << true << true;
        QTest::newRow("Echelon") << "ECH-SPORT-1" << int(devicefamily::EchelonConnectSport) << false << false;
        QTest::newRow("classic Toorx") << "TRX ROUTE KEY 12" << int(devicefamily::ToorxTreadmill) << false << false;
        QTest::newRow("BLE Toorx") << "TOORX-30" << int(devicefamily::TrxAppGateUsbTreadmill) << false << false;
    }

    void eachFamilyItsDriver()
    {
        QFETCH(QString, name);
        QFETCH(int, family);
        QFETCH(bool, waitsForScanStop);
        QFETCH(bool, keepsStateFile);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString before = QDir::currentPath();
        QDir::setCurrent(dir.path());
        {
            logcapture log;
            sampleperipheral machine(name);
            bluetooth manager(true, QString());
            fake(manager);
            QTRY_COMPARE(created.size(), 1);
            fakedriver *driver = created.first();
            QCOMPARE(int(driver->family), family);
            QCOMPARE(manager.device(), driver);
            QCOMPARE(driver->handedOver.name(), name);
            // The stopped scan's cancel has been reported as well: by now or never.
            QTRY_VERIFY(log.contains("BTLE scanning stops"));
            QCOMPARE(driver->searchingStops > 0, waitsForScanStop);
            emit driver->speedChanged(4.5);
            QCOMPARE(QFile::exists(QStringLiteral("status.xml")), keepsStateFile);
        }
        QDir::setCurrent(before);
    }

    void nameFilterAndBikes()
    {
        sampleperipheral bike(QStringLiteral("Domyos-Bike-4213"));
        sampleperipheral wrong(QStringLiteral("ECH-SPORT-1"));
        bluetooth manager(true, QStringLiteral("domyos-bike-4213"));
        fake(manager);
        QSignalSpy connectedSpy(&manager, &bluetooth::deviceConnected);
        QVERIFY(connectedSpy.wait(2000));
        QCOMPARE(created.size(), 1);
        QCOMPARE(created.first()->family, devicefamily::DomyosBike);
    }

    void noAdapter()
    {
        logcapture log;
        air->setAdapters({});
        sampleperipheral machine(QStringLiteral("Domyos-TC-0398"));
        bluetooth manager(true, QString());
        fake(manager);
        QTest::qWait(200);
        QVERIFY(log.contains("no bluetooth dongle found!"));
        QVERIFY(created.isEmpty());
        QVERIFY(!manager.device());
    }

    void secondSignalHandlerAsserts()
    {
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            qInstallMessageHandler(nullptr);
            signal(SIGABRT, SIG_DFL);
            testhandler one;
            testhandler two;
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGABRT);
        // One after the other is fine.
        { testhandler one; }
        { testhandler two; }
    }
};

QTEST_MAIN(tst_bluetooth)
#include "tst_bluetooth.moc"
