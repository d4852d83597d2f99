// The state file "status.xml": what the manager writes while a Domyos treadmill runs, what a new
// treadmill driver is seeded with, and the program removing it on Ctrl-C.
#include "bluetooth.h"
#include "bridgebench.h"
#include "domyosframes.h"
#include "domyostreadmill.h"
#include "programrun.h"
#include "requestlimits.h"
#include "simdomyostreadmill.h"
#include "simradio.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {
QString readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}
} // namespace

class tst_statefile : public QObject, bridgebench
{
    Q_OBJECT

    int serial = 300;
    // What the case's manager is made with.
    bridgeoptions options;

    // Starts a console and a manager for it, whose run carries this speed and inclination from
    // before; returns the last speed and inclination the new driver had when the manager
    // announced it.
    QPair<double, double> seededByTheFile(std::unique_ptr<simdomyostreadmill> &machine,
                                          std::unique_ptr<bluetooth> &manager, double speed = 0, double inclination = 0)
    {
        machine = std::make_unique<simdomyostreadmill>(QStringLiteral("Domyos-TC-%1").arg(++serial));
        manager = std::make_unique<bluetooth>(true, machine->name(), false, true, 50);
        manager->setOptions(options);
        // The scan has only begun: no driver reads the file before this.
        manager->carried().domyosTreadmill.lastSpeed = speed;
        manager->carried().domyosTreadmill.lastInclination = inclination;
        QPair<double, double> seen(-1, -1);
        bluetooth *m = manager.get();
        const QMetaObject::Connection c = connect(m, &bluetooth::deviceConnected, this, [&seen, m] {
            auto *driver = qobject_cast<domyostreadmill *>(m->device());
            seen = qMakePair(driver->lastSpeedKmh(), driver->lastInclinationPercent());
        });
        QSignalSpy created(manager.get(), &bluetooth::deviceConnected);
        created.wait(3000);
        disconnect(c);
        return seen;
    }

private slots:
    void initTestCase() { QVERIFY(openBench()); }

    void cleanup() { options = bridgeoptions(); }

    void init()
    {
        capture->clear();
        QFile::remove(QStringLiteral("status.xml"));
    }

    void writtenOnEveryChange()
    {
        simdomyostreadmill machine(QStringLiteral("Domyos-TC-0290"));
        simmachine::rates fast;
        fast.speed = 100;
        fast.incline = 100;
        machine.setRates(fast);
        bluetooth manager(true, machine.name(), false, true, 50);
        QVERIFY(QTest::qWaitFor([&] { return machine.count(domyosframes::poll) > 0; }, 5000));
        machine.setTargetSpeed(8.5);
        machine.setTargetIncline(2);
        QTRY_VERIFY(readAll("status.xml").contains("Incline=\"2.0\"") &&
                    readAll("status.xml").contains("Speed=\"8.5\""));

        // The exact document: root Gym with its time stamp, one Treadmill child, one space of
        // indentation, no declaration.
        const QString text = readAll("status.xml");
        const QRegularExpression form("^<Gym Updated=\"([^\"]+)\">\n <Treadmill (Speed=\"8.5\" Incline=\"2.0\"|"
                                      "Incline=\"2.0\" Speed=\"8.5\")/>\n</Gym>\n$");
        const QRegularExpressionMatch m = form.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        const QDateTime updated = QDateTime::fromString(m.captured(1), Qt::TextDate);
        QVERIFY2(updated.isValid(), qPrintable(m.captured(1)));
        QVERIFY(qAbs(updated.secsTo(QDateTime::currentDateTime())) < 60);
        QCOMPARE(m.captured(1), updated.toString());
        // Written beside and renamed over: nothing else is left in the directory.
        QCOMPARE(QDir(".").entryList(QDir::Files), QStringList{"status.xml"});

        // A new speed is recorded at once, with one decimal.
        machine.setTargetSpeed(11);
        QTRY_VERIFY(readAll("status.xml").contains("Speed=\"11.0\""));
        machine.setTargetIncline(0);
        QTRY_VERIFY(readAll("status.xml").contains("Incline=\"0.0\""));
    }

    void readIntoTheNextDriver_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<double>("speed");
        QTest::addColumn<double>("inclination");
        QTest::newRow("as written") << QByteArray("<Gym Updated=\"Mon Mar 2 10:11:12 2026\">\n"
                                                  " <Treadmill Speed=\"7.5\" Incline=\"1.0\"/>\n</Gym>\n")
                                    << 7.5 << 1.0;
        QTest::newRow("another root") << QByteArray("<Club><Treadmill Incline=\"0.5\" Speed=\"6.0\"/></Club>") << 6.0
                                      << 0.5;
        // What no belt takes is dropped, and the run keeps what it had (here 42 and 4).
        QTest::newRow("not a number") << QByteArray("<Gym><Treadmill Speed=\"fast\" Incline=\"2.5\"/></Gym>") << 42.0
                                      << 2.5;
        QTest::newRow("nan and inf") << QByteArray("<Gym><Treadmill Speed=\"nan\" Incline=\"inf\"/></Gym>") << 42.0
                                     << 4.0;
        QTest::newRow("signed inf and upper-case nan")
            << QByteArray("<Gym><Treadmill Speed=\"+inf\" Incline=\"-NaN\"/></Gym>") << 42.0 << 4.0;
        QTest::newRow("minus inf") << QByteArray("<Gym><Treadmill Speed=\"8\" Incline=\"-inf\"/></Gym>") << 8.0
                                   << 4.0;
        QTest::newRow("negative") << QByteArray("<Gym><Treadmill Speed=\"-7\" Incline=\"-3\"/></Gym>") << 42.0
                                  << 4.0;
        QTest::newRow("past the machine") << QByteArray("<Gym><Treadmill Speed=\"1e9\" Incline=\"15.1\"/></Gym>")
                                          << 42.0 << 4.0;
        QTest::newRow("the machine's ends") << QByteArray("<Gym><Treadmill Speed=\"22\" Incline=\"15\"/></Gym>")
                                            << 22.0 << 15.0;
        QTest::newRow("empty") << QByteArray("<Gym><Treadmill Speed=\"\" Incline=\" 2 \"/></Gym>") << 42.0 << 2.0;
        QTest::newRow("missing attributes") << QByteArray("<Gym><Treadmill/></Gym>") << 0.0 << 0.0;
        QTest::newRow("the later one counts")
            << QByteArray("<Gym><Treadmill Speed=\"3\" Incline=\"1\"/><Bike Speed=\"20\"/>"
                          "<Treadmill Speed=\"4.5\" Incline=\"3\"/></Gym>")
            << 4.5 << 3.0;
        QTest::newRow("lower-case tag ignored")
            << QByteArray("<Gym><treadmill Speed=\"9\" Incline=\"9\"/></Gym>") << 42.0 << 4.0;
        QTest::newRow("only the root's children")
            << QByteArray("<Gym><Club><Treadmill Speed=\"9\" Incline=\"9\"/></Club></Gym>") << 42.0 << 4.0;
        QTest::newRow("not XML") << QByteArray("<Gym><Treadmill Speed=\"9\"") << 42.0 << 4.0;
        QTest::newRow("an error after a good pair")
            << QByteArray("<Gym><Treadmill Speed=\"9\" Incline=\"1\"/><Gym>") << 42.0 << 4.0;
    }

    // A parser that recursed into these would run out of stack (50,000 levels crashed one); they
    // are refused unread, with the limit named, and the run keeps what it had.
    void deepAndLargeFilesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("warning");
        const QByteArray pair("<Gym><Treadmill Speed=\"9\" Incline=\"1\"/>");
        QTest::newRow("9000 levels") << pair + QByteArray("<a>").repeated(9000) + QByteArray("</a>").repeated(9000) +
                                            QByteArray("</Gym>")
                                     << "status.xml nests deeper than 8 levels, not read";
        QTest::newRow("50000 levels") << pair + QByteArray("<a>").repeated(50000) +
                                             QByteArray("</a>").repeated(50000) + QByteArray("</Gym>")
                                      << "status.xml is not the program's state file (larger than 65536 bytes";
        QTest::newRow("too large") << pair + QByteArray("<!-- padding -->").repeated(8000) + QByteArray("</Gym>")
                                   << "status.xml is not the program's state file (larger than 65536 bytes";
    }

    void deepAndLargeFilesAreRefused()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, warning);
        writeFile("status.xml", content);
        std::unique_ptr<simdomyostreadmill> machine;
        std::unique_ptr<bluetooth> manager;
        const QPair<double, double> seen = seededByTheFile(machine, manager, 42, 4);
        QCOMPARE(seen.first, 42.0);
        QCOMPARE(seen.second, 4.0);
        QVERIFY2(capture->contains(warning), qPrintable(warning));
    }

    void readIntoTheNextDriver()
    {
        QFETCH(QByteArray, content);
        QFETCH(double, speed);
        QFETCH(double, inclination);
        writeFile("status.xml", content);
        std::unique_ptr<simdomyostreadmill> machine;
        std::unique_ptr<bluetooth> manager;
        const QPair<double, double> seen = seededByTheFile(machine, manager, 42, 4);
        QCOMPARE(seen.first, speed);
        QCOMPARE(seen.second, inclination);
        QVERIFY(!capture->contains("Open status.xml for writing failed"));
    }

    // The file only says what a start resumes at. Until someone starts the belt no target frame
    // carries a speed, and what a start resumes at is held to the user's limits.
    void theFileNeverStartsTheBelt_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<double>("maxSpeed");
        QTest::addColumn<double>("maxIncline");
        QTest::addColumn<double>("resumedSpeed");
        QTest::addColumn<double>("resumedIncline");
        QTest::addColumn<QString>("warning");
        QTest::newRow("as written") << QByteArray("<Gym><Treadmill Speed=\"7.5\" Incline=\"1.5\"/></Gym>") << -1.0
                                    << -1.0 << 7.5 << 1.5 << QString();
        QTest::newRow("above the limits") << QByteArray("<Gym><Treadmill Speed=\"12.0\" Incline=\"9.0\"/></Gym>")
                                          << 5.0 << 5.0 << 5.0 << 5.0
                                          << "status.xml: speed 12 above the limit 5, held to 5";
        QTest::newRow("past the machine, under limits")
            << QByteArray("<Gym><Treadmill Speed=\"25.0\" Incline=\"15.0\"/></Gym>") << 12.0 << 5.0 << 0.5 << 5.0
            << "status.xml: Speed \"25.0\" dropped, the machine takes a speed from 0 to 22 km/h";
        // Nothing of these reaches the belt: a start goes at a start's own 0.5 km/h.
        QTest::newRow("negative") << QByteArray("<Gym><Treadmill Speed=\"-7\" Incline=\"-2\"/></Gym>") << -1.0
                                  << -1.0 << 0.5 << 0.0
                                  << "status.xml: Incline \"-2\" dropped, the machine takes an inclination from 0 "
                                     "to 15 %";
        QTest::newRow("nan") << QByteArray("<Gym><Treadmill Speed=\"nan\" Incline=\"nan\"/></Gym>") << -1.0 << -1.0
                             << 0.5 << 0.0 << "status.xml: Speed \"nan\" dropped";
        QTest::newRow("1e9") << QByteArray("<Gym><Treadmill Speed=\"1e9\" Incline=\"1e9\"/></Gym>") << -1.0 << -1.0
                             << 0.5 << 0.0 << "status.xml: Speed \"1e9\" dropped";
    }

    void theFileNeverStartsTheBelt()
    {
        QFETCH(QByteArray, content);
        QFETCH(double, maxSpeed);
        QFETCH(double, maxIncline);
        QFETCH(double, resumedSpeed);
        QFETCH(double, resumedIncline);
        QFETCH(QString, warning);
        options.limits.maxSpeed = maxSpeed;
        options.limits.maxIncline = maxIncline;

        writeFile("status.xml", content);
        std::unique_ptr<simdomyostreadmill> machine;
        std::unique_ptr<bluetooth> manager;
        seededByTheFile(machine, manager);
        QVERIFY2(warning.isEmpty() || capture->contains(warning), qPrintable(warning));
        QTRY_VERIFY(machine->count(domyosframes::poll) > 3);
        // Polled a while: the set-up is long over, and the belt stands.
        QTest::qWait(500);
        const QList<QByteArray> setUp = machine->frames();
        QVERIFY(!setUp.contains(domyosframes::startTarget()));
        for (const QByteArray &frame : setUp)
            if (quint8(frame.at(1)) == domyosframes::targets)
                QVERIFY2(domyosframes::targetSpeedRaw(frame) == 0, frame.toHex(' ').constData());
        QCOMPARE(machine->speed(), 0.0);

        auto *driver = qobject_cast<domyostreadmill *>(manager->device());
        QVERIFY(driver);
        driver->start();
        QTRY_VERIFY(machine->frames().contains(domyosframes::startTarget()));
        QTRY_COMPARE(machine->targetSpeed(), resumedSpeed);
        QCOMPARE(machine->targetIncline(), resumedIncline);
        // Nothing the console was sent went past the limits, nor below standing.
        for (const QByteArray &frame : machine->frames()) {
            if (quint8(frame.at(1)) != domyosframes::targets)
                continue;
            const double speed = domyosframes::targetSpeedRaw(frame) / 10.0;
            const double incline = domyosframes::targetInclineRaw(frame) / 10.0;
            QVERIFY2(speed >= 0 && (maxSpeed < 0 || speed <= maxSpeed), frame.toHex(' ').constData());
            QVERIFY2(incline >= 0 && (maxIncline < 0 || incline <= maxIncline), frame.toHex(' ').constData());
        }
    }

    // The program as a user runs it, with the options on its command line: the set-up sends no
    // speed, the simulated application's start goes at most at -max-speed, and nothing past the
    // limits ever reaches the console. After a kill -9 in the middle of a ride, the next start
    // leaves the belt standing until someone starts it.
    void theProgramHoldsWhatTheFileSays()
    {
        QTemporaryDir data;
        QVERIFY(data.isValid());
        programrun first({"-simulate", "domyos-treadmill", "-no-gui", "-no-workouts", "-data-dir", data.path()});
        QTRY_VERIFY_WITH_TIMEOUT(readAll(data.filePath("status.xml")).contains(QRegularExpression("Speed=\"[1-9]")),
                                 30000);
        first.process.kill();
        QVERIFY(first.finish());

        writeFile(data.filePath("status.xml"), "<Gym><Treadmill Speed=\"12.0\" Incline=\"9.0\"/></Gym>");
        programrun run({"-simulate", "domyos-treadmill", "-no-gui", "-no-workouts", "-max-speed", "5", "-max-incline",
                        "3", "-data-dir", data.path()});
        QVERIFY(run.waitForError("starting...", 30000));
        QVERIFY(run.waitForError("forceSpeedOrIncline speed=5", 10000));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        const QString log = run.errorOutput();
        QVERIFY(log.contains("status.xml: speed 12 above the limit 5, held to 5"));
        const int started = log.indexOf("starting...");
        const QRegularExpression target("forceSpeedOrIncline speed=(\\S+) incline=(\\S+)");
        int targets = 0;
        for (auto it = target.globalMatch(log); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            const double speed = m.captured(1).toDouble();
            const double incline = m.captured(2).toDouble();
            QVERIFY2(speed >= 0 && speed <= 5 && incline >= 0 && incline <= 3, qPrintable(m.captured(0)));
            if (m.capturedStart() < started)
                QVERIFY2(speed == 0, qPrintable(m.captured(0)));
            ++targets;
        }
        QVERIFY(targets >= 3);
    }

    void noFileYet()
    {
        std::unique_ptr<simdomyostreadmill> machine;
        std::unique_ptr<bluetooth> manager;
        const QPair<double, double> seen = seededByTheFile(machine, manager, 3, 1);
        QVERIFY(capture->contains("Open status.xml for writing failed"));
        QCOMPARE(seen.first, 3.0);
        QCOMPARE(seen.second, 1.0);
    }

    void ctrlCRemovesItAndABikeNeverWritesIt()
    {
        programrun treadmill({"-simulate", "domyos-treadmill", "-no-gui"});
        programrun bike({"-simulate", "domyos-bike", "-no-gui"});
        QVERIFY(treadmill.started());
        QVERIFY(bike.started());
        const QString file = treadmill.dir.filePath("status.xml");
        // The application starts the belt a few seconds into its session.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file), 20000);
        QVERIFY(readAll(file).contains("<Treadmill "));
        QVERIFY(bike.waitForError("writing resistance", 20000));
        QVERIFY(!QFile::exists(bike.dir.filePath("status.xml")));

        treadmill.signal(SIGINT);
        bike.signal(SIGINT);
        QVERIFY(treadmill.finish());
        QVERIFY(bike.finish());
        QCOMPARE(treadmill.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(treadmill.process.exitCode(), 0);
        QVERIFY(!QFile::exists(file));
        QVERIFY(treadmill.logText().contains("SIGINT"));
        QCOMPARE(bike.process.exitCode(), 0);
        QVERIFY(!QFile::exists(bike.dir.filePath("status.xml")));
    }
};

QTEST_MAIN(tst_statefile)
#include "tst_statefile.moc"
