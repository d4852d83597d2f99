// The Toorx RFCOMM driver on the simulated air: the serial-port service of the right device, the
// poll after the socket is up, the 17-byte lines, a lost link, and attempts that fail.
#include "airscope.h"
#include "bluetooth.h"
#include "logcapture.h"
#include "requestvalues.h"
#include "rfcommlink.h"
#include "rfcommserver.h"
#include "rfcommsocket.h"
#include "scanlog.h"
#include "simradio.h"
#include "simtoorxtreadmill.h"
#include "toorxlines.h"
#include "toorxtreadmill.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

// A bare serial-port machine: records what it receives and answers each poll with the next line.
class serialmachine : public QObject
{
    Q_OBJECT
public:
    serialmachine(simradio *air, const QBluetoothAddress &address, const QString &name, const QString &serviceName)
        : address(address)
    {
        air->setDeviceName(address, name);
        server = air->createRfcommServer(this, address);
        server->listen(QBluetoothUuid(QBluetoothUuid::SerialPort), serviceName);
        connect(server, &rfcommserver::newConnection, this, [this] {
            while (rfcommsocket *s = server->nextPendingConnection()) {
                link = s;
                ++connections;
                connect(s, &rfcommsocket::readyRead, this, [this, s] {
                    const QByteArray data = s->readAll();
                    received += data;
                    if (data.contains(toorxlines::poll()) && !answers.isEmpty())
                        s->write(answers.takeFirst());
                });
            }
        });
    }

    QBluetoothDeviceInfo info(simradio *air) const
    {
        QBluetoothDeviceInfo i(address, air->deviceName(address), 0);
        i.setCoreConfigurations(QBluetoothDeviceInfo::BaseRateCoreConfiguration);
        return i;
    }

    QBluetoothAddress address;
    rfcommserver *server;
    QPointer<rfcommsocket> link;
    QByteArray received;
    QList<QByteArray> answers;
    int connections = 0;
};

class tst_toorxtreadmill : public QObject
{
    Q_OBJECT

    airscope air;

    static QByteArray line(uint16_t seconds, uint16_t distance, uint16_t energy, double speed, uint8_t incline)
    {
        toorxlines::status s;
        s.elapsedSeconds = seconds;
        s.distance = distance;
        s.energy = energy;
        s.speedKmh = speed;
        s.inclinationPercent = incline;
        return toorxlines::encodeStatus(s);
    }

private slots:
    void init() { air.renew(); }
    void cleanup() { air.reset(); }

    void findsTheMachinesSerialPortAndPolls()
    {
        // A neighbour with a serial port of its own, found first by the unfiltered search.
        serialmachine neighbour(air, QBluetoothAddress(QStringLiteral("02:00:00:00:70:01")), "Phone", "SerialPort");
        serialmachine other(air, QBluetoothAddress(QStringLiteral("02:00:00:00:70:02")), "TRX ROUTE KEY 0001",
                            "Headset Gateway");
        serialmachine machine(air, QBluetoothAddress(QStringLiteral("02:00:00:00:70:03")), "TRX ROUTE KEY 0002",
                              "Toorx SerialPort");
        machine.answers << line(300, 250, 31, 11.0, 5);

        toorxtreadmill driver;
        QStringList log;
        connect(&driver, &toorxtreadmill::debug, this, [&log](const QString &l) { log << l; });
        // A slow air: several ticks pass while the search and the connection are under way.
        air->setLatency(250);
        driver.deviceDiscovered(machine.info(air));
        QTRY_VERIFY_WITH_TIMEOUT(driver.initDone, 5000);
        air->setLatency(2);
        QCOMPARE(machine.connections, 1);
        QCOMPARE(neighbour.connections, 0);
        QCOMPARE(other.connections, 0);
        QVERIFY(log.contains("Found new device: TRX ROUTE KEY 0002 (02:00:00:00:70:03)"));
        QCOMPARE(log.filter("Found new service: ").size(), 1);
        QVERIFY(log.contains("Found new service: Toorx SerialPort({00001101-0000-1000-8000-00805f9b34fb})"));
        QVERIFY(log.contains("Serial port service found"));
        QVERIFY(log.indexOf("Create socket") < log.indexOf("ConnectToService done"));
        QVERIFY(log.contains("connected TRX ROUTE KEY 0002"));
        // Nothing was written before the socket was up.
        QVERIFY(log.indexOf("write poll") < 0 ||
                log.indexOf("write poll") > log.indexOf("connected TRX ROUTE KEY 0002"));
        QTRY_VERIFY(log.indexOf("write poll") > log.indexOf("connected TRX ROUTE KEY 0002"));

        QTRY_COMPARE(driver.elapsedSeconds, 300.0);
        QCOMPARE(driver.distanceKm, 250.0);
        QCOMPARE(driver.caloriesKcal, 31.0);
        QCOMPARE(driver.currentSpeed(), 11.0);
        QCOMPARE(driver.currentInclination(), 5.0);
        QCOMPARE(driver.currentHeart(), uint8_t(0));
        QVERIFY(!driver.connected());
        QVERIFY(!driver.VirtualDevice());

        // The poll frame, every tick, and only it.
        QTRY_VERIFY(machine.received.size() >= 3 * 5);
        QCOMPARE(machine.received.size() % 5, 0);
        for (int i = 0; i < machine.received.size(); i += 5)
            QCOMPARE(machine.received.mid(i, 5), QByteArray::fromHex("5517010153"));
    }

    void onlySeventeenByteLines()
    {
        serialmachine machine(air, QBluetoothAddress(QStringLiteral("02:00:00:00:71:01")), "TRX ROUTE KEY 7",
                              "SerialPort");
        machine.answers << line(60, 11, 5, 6.5, 2);
        toorxtreadmill driver;
        QStringList log;
        connect(&driver, &toorxtreadmill::debug, this, [&log](const QString &l) { log << l; });
        driver.deviceDiscovered(machine.info(air));
        QTRY_COMPARE(driver.currentSpeed(), 6.5);

        const QByteArray good = line(120, 20, 9, 8.0, 4);
        QByteArray shortLine = good.mid(1);
        QByteArray longLine = QByteArray(1, char(0x33)) + good;
        QCOMPARE(shortLine.size(), 16);
        QCOMPARE(longLine.size(), 18);
        // Two lines in one piece, then a line in two pieces: the driver cuts at 0x0A.
        machine.link->write(shortLine + longLine);
        machine.link->write(good.left(9));
        QTest::qWait(50);
        QCOMPARE(driver.currentSpeed(), 6.5);
        QCOMPARE(driver.elapsedSeconds, 60.0);
        // Every line is logged after the peer's name: the first status line and the two odd ones.
        const auto lines = [&log] {
            int n = 0;
            for (const QString &l : log)
                n += l.startsWith("TRX ROUTE KEY 7") ? 1 : 0;
            return n;
        };
        QTRY_COMPARE(lines(), 3);
        QVERIFY(log.contains("TRX ROUTE KEY 7" + QString::fromUtf8(shortLine.constData(), shortLine.size())));
        machine.link->write(good.mid(9));
        QTRY_COMPARE(driver.currentSpeed(), 8.0);
        QCOMPARE(driver.elapsedSeconds, 120.0);
        QCOMPARE(driver.currentInclination(), 4.0);
        QCOMPARE(driver.currentHeart(), uint8_t(0));
    }

    void requestsStayPending()
    {
        serialmachine machine(air, QBluetoothAddress(QStringLiteral("02:00:00:00:72:01")), "TRX ROUTE KEY 8",
                              "SerialPort");
        toorxtreadmill driver;
        driver.deviceDiscovered(machine.info(air));
        QTRY_VERIFY(driver.initDone);
        driver.changeSpeed(9);
        driver.start();
        QTRY_VERIFY(machine.received.size() >= 15);
        QCOMPARE(driver.requestedSpeed, std::optional<double>(9.0));
        QVERIFY(driver.startRequested);
        QCOMPARE(machine.received, toorxlines::poll().repeated(machine.received.size() / 5));
    }

    void otherNamesAreRefused()
    {
        serialmachine machine(air, QBluetoothAddress(QStringLiteral("02:00:00:00:73:01")), "TOORX 9", "SerialPort");
        toorxtreadmill driver;
        driver.deviceDiscovered(machine.info(air));
        QTest::qWait(100);
        QVERIFY(!driver.link->opened());
        QCOMPARE(machine.connections, 0);
    }

    void lostLinkAndReconnection()
    {
        logcapture log;
        serialmachine machine(air, QBluetoothAddress(QStringLiteral("02:00:00:00:74:01")), "TRX ROUTE KEY 0009",
                              "SerialPort");
        for (int i = 0; i < 200; ++i)
            machine.answers << line(uint16_t(i), 1, 1, 4.0 + i / 100.0, 1);
        bluetooth manager(true, QString());
        QSignalSpy connectedSpy(&manager, &bluetooth::deviceConnected);
        QVERIFY(connectedSpy.wait(2000));
        QPointer<bluetoothdevice> first = manager.device();
        QVERIFY(qobject_cast<toorxtreadmill *>(first));
        QTRY_VERIFY(first->currentSpeed() > 0);

        air->dropLink(machine.address);
        QTRY_VERIFY(first.isNull());
        QTRY_COMPARE(connectedSpy.size(), 2);
        QTRY_COMPARE(machine.connections, 2);
        auto *second = qobject_cast<toorxtreadmill *>(manager.device());
        QVERIFY(second);
        const double before = second->currentSpeed();
        QTRY_VERIFY(second->currentSpeed() > before);
        QCOMPARE(log.count("Serial port service found"), 2);
    }

    void failedAttemptsAreRetried_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("offBeforeSearch");
        QTest::addColumn<QList<int>>("pauses");
        // Each refusal doubles the pause before the next attempt.
        QTest::newRow("connection refused twice") << 2 << false << QList<int>({0, 100, 200});
        // No serial-port service: the machine is looked for again, through three empty scans.
        QTest::newRow("gone before the service search") << 0 << true << QList<int>({0, 100, 100, 200, 400});
    }

    void failedAttemptsAreRetried()
    {
        QFETCH(int, refusals);
        QFETCH(bool, offBeforeSearch);
        QFETCH(QList<int>, pauses);
        logcapture log;
        air->setScanDuration(200);
        simtoorxtreadmill machine;
        machine.setTargetSpeed(5);
        machine.settle();
        machine.refuseConnections(refusals);
        bluetooth manager(true, QString());
        manager.setScanSpacing(100, 400);
        QSignalSpy created(&manager, &bluetooth::deviceConnected);
        if (offBeforeSearch) {
            connect(&manager, &bluetooth::deviceConnected, &machine, [&] {
                if (created.size() == 1)
                    machine.powerOff();
            });
            QTRY_VERIFY(log.contains("Serial port service not found on " + machine.name() + ", trying again later"));
            QTRY_VERIFY_WITH_TIMEOUT(log.contains("BTLE scanning starts, attempt 4, after 400 ms"), 10000);
            QCOMPARE(created.size(), 1);
            machine.powerOn();
        }

        QTRY_VERIFY_WITH_TIMEOUT(
            qobject_cast<toorxtreadmill *>(manager.device()) && manager.device()->currentSpeed() == 5.0, 10000);
        QCOMPARE(created.size(), refusals + (offBeforeSearch ? 2 : 1));
        QCOMPARE(machine.connections(), 1);
        QCOMPARE(log.count("RFCOMM connection to " + machine.name() + " failed, trying again later"), refusals);
        // A late look at the log may have let one more empty scan by.
        QCOMPARE(scanPauses(log.lines()).mid(0, pauses.size()), pauses);
    }
};

QTEST_GUILESS_MAIN(tst_toorxtreadmill)
#include "tst_toorxtreadmill.moc"
