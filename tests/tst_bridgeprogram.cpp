// Training programs over the whole bridge on the simulated air: a simulated Domyos console, the real
// manager and driver, the desktop window and the dashboard's controller. What the machine cannot
// take never reaches it, a file that holds such a row is refused naming it, rows above the user's
// limits run held and the view says so, a long file is read while the machine is polled, and the
// real program runs a -train file without a window. (Its own executable: PaceRelay lives for the
// process.)
#include "bluetooth.h"
#include "bridgebench.h"
#include "domyosframes.h"
#include "gpx.h"
#include "homeform.h"
#include "mainwindow.h"
#include "programloader.h"
#include "programrun.h"
#include "requestlimits.h"
#include "simdomyostreadmill.h"
#include "trackfile.h"
#include "trainprogram.h"
#include "treadmillride.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QQmlApplicationEngine>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <QFileInfo>

#include <cmath>
#include <csignal>
#include <limits>
#include <memory>

namespace {
QList<QByteArray> targetFrames(const QList<QByteArray> &frames)
{
    QList<QByteArray> out;
    for (const QByteArray &f : frames)
        if (f.size() > 1 && uint8_t(f.at(1)) == domyosframes::targets)
            out << f;
    return out;
}

// What the target frames ask, as "speed/incline" in km/h and percent.
QStringList asked(const QList<QByteArray> &frames)
{
    QStringList out;
    for (const QByteArray &f : targetFrames(frames))
        out << QString::number(domyosframes::targetSpeedRaw(f) / 10.0) + QLatin1Char('/') +
                   QString::number(domyosframes::targetInclineRaw(f) / 10.0);
    return out;
}

const QByteArray impossibleProgram = "<rows>\n"
                                     "<row duration=\"00:00:03\" speed=\"6\" inclination=\"1\" forcespeed=\"1\"/>\n"
                                     "<row duration=\"00:00:03\" speed=\"8\" inclination=\"2\" forcespeed=\"1\"/>\n"
                                     "<row duration=\"00:00:03\" speed=\"80\" inclination=\"1\" forcespeed=\"1\"/>\n"
                                     "</rows>\n";
const char *const impossibleReason = "row 3: speed 80 km/h is above the machine's 22 km/h";
} // namespace

class tst_bridgeprogram : public QObject, bridgebench
{
    Q_OBJECT

    QTemporaryDir files;

    QString write(const QString &name, const QByteArray &content)
    {
        const QString file = files.filePath(name);
        return writeFile(file, content) ? file : QString();
    }

    // A track as long as one may be, with extensions as a watch writes them: some 300 bytes a
    // point, written once.
    QString longTrack()
    {
        const QString file = files.filePath(QStringLiteral("long.gpx"));
        if (QFile::exists(file))
            return file;
        QByteArray doc = gpxDocument(straightTrack(gpx::maxPoints - 1, 10, 0.01));
        doc.replace("</trkpt>", "<extensions><hr>140</hr><cad>85</cad><power>210</power><temp>18.5</temp>"
                                "<note>one point of a long day on the hills above the lake</note>"
                                "</extensions></trkpt>");
        return writeFile(file, doc) ? file : QString();
    }

    static QString note(MainWindow &w)
    {
        auto *label = w.findChild<QLabel *>(QStringLiteral("programNote"));
        return label && !label->isHidden() ? label->text() : QString();
    }

    static bool read(MainWindow &w)
    {
        auto *loader = w.findChild<programloader *>();
        return loader && QTest::qWaitFor([loader] { return !loader->busy(); }, 30000);
    }

    static bridgeoptions limitedTo(double speed, double incline)
    {
        bridgeoptions o;
        o.limits.maxSpeed = speed;
        o.limits.maxIncline = incline;
        return o;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(openBench());
        QVERIFY(files.isValid());
    }

    // The state file of an earlier case would resume its belt.
    void init() { QFile::remove(QDir(place.path()).filePath(QStringLiteral("status.xml"))); }

    // Rows a file can no longer hold, as the table or the difficulty slider can still make them:
    // below the machine's least, above its most, and no number. The belt gets only targets it
    // takes: a negative value never becomes a frame, and what is no number none at all.
    void impossibleTargetsNeverReachTheBelt()
    {
        treadmillbridge bridge(beltRamps(100, 100));
        QVERIFY(bridge.polled());
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const int mark = bridge.machine.frames().size();
        const auto program =
            startProgram(bridge.manager, {forcedRow(2, 6, 1), forcedRow(2, -5, -99), forcedRow(2, nan, nan),
                                          forcedRow(2, 30, 40), forcedRow(2, 7, 2)});
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("trainprogram ends!"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(bridge.machine.speed(), 0.0, 5000);
        const QStringList targets = asked(bridge.machine.framesSince(mark));
        for (const QByteArray &f : targetFrames(bridge.machine.framesSince(mark))) {
            QVERIFY2(domyosframes::targetSpeedRaw(f) >= 0 && domyosframes::targetSpeedRaw(f) <= 220,
                     qPrintable(targets.join(' ')));
            QVERIFY2(domyosframes::targetInclineRaw(f) >= 0 && domyosframes::targetInclineRaw(f) <= 150,
                     qPrintable(targets.join(' ')));
        }
        // Each row's targets, held; the row that is no number sent nothing.
        QVERIFY2(targets.contains("6/1") && targets.contains("22/15") && targets.contains("7/2"),
                 qPrintable(targets.join(' ')));
        QVERIFY(capture->contains("trainprogram speed -5 below the machine's 0, held to 0"));
        QVERIFY(capture->contains("trainprogram incline -99 below the machine's 0, held to 0"));
        QVERIFY(capture->contains("trainprogram speed 30 above the machine's 22, held to 22"));
        QVERIFY(capture->contains("request dropped: speed nan is not a number"));
        QVERIFY(capture->contains("request dropped: incline nan is not a number"));
        QVERIFY(!capture->contains("writing speed -"));
        QVERIFY(!capture->contains("writing speed nan"));
        QVERIFY(!capture->contains("writing incline -"));
        for (int row = 1; row <= 5; ++row)
            QVERIFY(capture->contains("trainprogram row " + QString::number(row) + " of 5 begins: 00:00:02 at "));
        QVERIFY(capture->contains("trainprogram row 2 of 5 begins: 00:00:02 at 0 %"));
        QVERIFY(capture->contains("trainprogram row 4 of 5 begins: 00:00:02 at 22 km/h, 15 %"));
    }

    // Minus at a standing, level belt asks for nothing below it: no target frame.
    void minusAtTheBottomSendsNothing()
    {
        treadmillbridge bridge(beltRamps(100, 100));
        QVERIFY(bridge.polled());
        MainWindow w(&bridge.manager);
        QTRY_VERIFY_WITH_TIMEOUT(bridge.driver() && bridge.driver()->connected(), 5000);
        const int mark = bridge.machine.frames().size();
        w.findChild<QPushButton *>(QStringLiteral("speedMinus"))->click();
        w.findChild<QPushButton *>(QStringLiteral("inclinationMinus"))->click();
        const int polls = bridge.machine.count(domyosframes::poll);
        QTRY_VERIFY_WITH_TIMEOUT(bridge.machine.count(domyosframes::poll) >= polls + 3, 5000);
        QVERIFY2(asked(bridge.machine.framesSince(mark)).isEmpty(),
                 qPrintable(asked(bridge.machine.framesSince(mark)).join(' ') + "\n" + capture->lines().join('\n')));
        QVERIFY(!capture->contains("writing speed -"));
        QVERIFY(!capture->contains("writing incline -"));
    }

    // A file with a row the machine cannot take is refused, naming the row; the program that was
    // loaded stays and runs, and the impossible row never reaches the belt.
    void windowRefusesAnImpossibleRow()
    {
        treadmillbridge bridge(beltRamps(100, 100));
        QVERIFY(bridge.polled());
        MainWindow w(&bridge.manager);
        const QString good = write(QStringLiteral("good.xml"), "<rows><row duration=\"00:00:02\" speed=\"5\" "
                                                               "inclination=\"1\" forcespeed=\"1\"/></rows>");
        w.loadTrainProgram(good);
        QVERIFY(read(w));
        trainprogram *kept = w.program;
        QCOMPARE(kept->rows.size(), 1);

        w.loadTrainProgram(write(QStringLiteral("bad.xml"), impossibleProgram));
        QCOMPARE(note(w), QStringLiteral("Loading bad.xml..."));
        QVERIFY(read(w));
        QCOMPARE(note(w), QStringLiteral("Program not loaded: bad.xml: ") + impossibleReason);
        QCOMPARE(w.program, kept);
        QCOMPARE(w.findChild<QTableWidget *>()->rowCount(), 1);
        QVERIFY(capture->contains("trainprogram not loaded: " + files.filePath("bad.xml") + ": " + impossibleReason));

        const int mark = bridge.machine.frames().size();
        capture->clear();
        w.findChild<QPushButton *>(QStringLiteral("start"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("trainprogram ends!"), 15000);
        QCOMPARE(asked(bridge.machine.framesSince(mark)).count("80/1"), 0);
        QVERIFY(asked(bridge.machine.framesSince(mark)).contains("5/1"));
    }

    void dashboardRefusesAnImpossibleRow()
    {
        treadmillbridge bridge(beltRamps(100, 100));
        QVERIFY(bridge.polled());
        QQmlApplicationEngine engine;
        homeform form(&engine, &bridge.manager);
        trainprogram *kept = form.activeProgram;
        QMetaObject::invokeMethod(
            &form, "trainprogram_open_clicked",
            Q_ARG(QUrl, QUrl::fromLocalFile(write(QStringLiteral("bad.xml"), impossibleProgram))));
        QCOMPARE(form.programStatus(), QStringLiteral("Loading bad.xml..."));
        QTRY_COMPARE_WITH_TIMEOUT(form.programStatus(),
                                  QStringLiteral("Program not loaded: bad.xml: ") + impossibleReason + ".", 30000);
        QCOMPARE(form.activeProgram, kept);
    }

    // Rows above the user's limits load as they are: the table shows them, marks the cells the
    // limits hold and says so under the table, and the belt gets the limits.
    void heldRowsRunHeldAndTheViewSaysSo()
    {
        treadmillbridge bridge(beltRamps(100, 100), limitedTo(8, 2));
        QVERIFY(bridge.polled());
        MainWindow w(&bridge.manager);
        w.loadTrainProgram(write(QStringLiteral("held.xml"),
                                 "<rows><row duration=\"00:00:03\" speed=\"10\" inclination=\"3\" forcespeed=\"1\"/>"
                                 "<row duration=\"00:00:02\" speed=\"6\" inclination=\"1\" forcespeed=\"1\"/></rows>"));
        QVERIFY(read(w));
        auto *table = w.findChild<QTableWidget *>();
        QCOMPARE(table->rowCount(), 2);
        QCOMPARE(table->item(0, 1)->text(), QStringLiteral("10"));
        QCOMPARE(table->item(0, 1)->toolTip(), QStringLiteral("speed 10 km/h held to 8 km/h by -max-speed"));
        QCOMPARE(table->item(0, 2)->toolTip(), QStringLiteral("inclination 3 % held to 2 % by -max-incline"));
        QVERIFY(table->item(0, 1)->background().style() != Qt::NoBrush);
        QCOMPARE(table->item(1, 1)->toolTip(), QString());
        QCOMPARE(table->item(1, 1)->background().style(), Qt::NoBrush);
        QCOMPARE(note(w), QStringLiteral("1 of 2 rows held: row 1 speed 10 km/h held to 8 km/h by -max-speed; "
                                         "inclination 3 % held to 2 % by -max-incline"));

        // The dashboard says the same once its file is read.
        QQmlApplicationEngine engine;
        homeform form(&engine, &bridge.manager);
        QMetaObject::invokeMethod(&form, "trainprogram_open_clicked",
                                  Q_ARG(QUrl, QUrl::fromLocalFile(files.filePath(QStringLiteral("held.xml")))));
        QTRY_VERIFY_WITH_TIMEOUT(form.programStatus().startsWith("Program has been loaded"), 30000);
        QCOMPARE(form.programStatus(),
                 QStringLiteral("Program has been loaded correctly. Press start to begin! 1 of 2 rows held: row 1 "
                                "speed 10 km/h held to 8 km/h by -max-speed; inclination 3 % held to 2 % by "
                                "-max-incline."));

        const int mark = bridge.machine.frames().size();
        capture->clear();
        w.findChild<QPushButton *>(QStringLiteral("start"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(capture->contains("trainprogram ends!"), 15000);
        const QStringList targets = asked(bridge.machine.framesSince(mark));
        QVERIFY2(targets.contains("8/2") && targets.contains("6/1"), qPrintable(targets.join(' ')));
        QVERIFY2(!targets.contains("10/3"), qPrintable(targets.join(' ')));
        QVERIFY(capture->contains("trainprogram row 1 of 2 begins: 00:00:03 at 8 km/h, 2 %"));
        QVERIFY(capture->contains("trainprogram speed 10 above the limit 8, held to 8"));
    }

    // A track as long as one may be is read away from the event loop: the loop goes on turning and
    // the machine on being polled meanwhile, in both windows. Read on the loop's thread, neither
    // could happen before the result was in.
    void machineIsPolledWhileALongTrackIsRead_data()
    {
        QTest::addColumn<bool>("dashboard");
        QTest::newRow("desktop window") << false;
        QTest::newRow("dashboard") << true;
    }

    void machineIsPolledWhileALongTrackIsRead()
    {
        QFETCH(bool, dashboard);
        const QString file = longTrack();
        QVERIFY(!file.isEmpty());
        treadmillbridge bridge(beltRamps(100, 100));
        QVERIFY(bridge.polled());
        std::unique_ptr<MainWindow> w;
        QQmlApplicationEngine engine;
        std::unique_ptr<homeform> form;
        int pollsWhileReading = -1;
        const int before = bridge.machine.count(domyosframes::poll);
        programloader *loader = nullptr;
        if (dashboard) {
            form = std::make_unique<homeform>(&engine, &bridge.manager);
            loader = form->findChild<programloader *>();
        } else {
            w = std::make_unique<MainWindow>(&bridge.manager);
            loader = w->findChild<programloader *>();
        }
        QVERIFY(loader);
        // The loop's own turns, and the machine's polls, that happen before the result is in.
        int ticks = 0;
        int ticksWhileReading = -1;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [&] { ++ticks; });
        connect(loader, &programloader::loaded, this, [&] {
            pollsWhileReading = bridge.machine.count(domyosframes::poll) - before;
            ticksWhileReading = ticks;
        });
        timer.start();
        QElapsedTimer clock;
        clock.start();
        if (dashboard)
            QMetaObject::invokeMethod(form.get(), "trainprogram_open_clicked", Q_ARG(QUrl, QUrl::fromLocalFile(file)));
        else
            w->loadTrainProgram(file);
        QTRY_VERIFY_WITH_TIMEOUT(pollsWhileReading >= 0, 60000);
        qInfo("%lld MB read in %lld ms, %d polls and %d turns of the loop meanwhile", QFileInfo(file).size() >> 20,
              clock.elapsed(), pollsWhileReading, ticksWhileReading);
        QVERIFY2(pollsWhileReading >= 1 && ticksWhileReading >= 5,
                 qPrintable(QString::number(pollsWhileReading) + " polls, " + QString::number(ticksWhileReading)));
        if (dashboard) {
            QTRY_VERIFY(form->programStatus().startsWith("Program has been loaded"));
            QCOMPARE(form->activeProgram->rows.size(), (gpx::maxPoints - 2) / 60);
        } else {
            QVERIFY(read(*w));
            QCOMPARE(w->program->rows.size(), (gpx::maxPoints - 2) / 60);
            QCOMPARE(w->findChild<QTableWidget *>()->rowCount(), (gpx::maxPoints - 2) / 60);
        }
    }

    // The window goes while its file is read: nothing arrives into what is gone.
    void windowClosedWhileReading()
    {
        treadmillbridge bridge(beltRamps(100, 100));
        QVERIFY(bridge.polled());
        const QString file = longTrack();
        QVERIFY(!file.isEmpty());
        capture->clear();
        auto *w = new MainWindow(&bridge.manager, file);
        QVERIFY(w->findChild<programloader *>()->busy());
        delete w;
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QTest::qWait(50);
        QVERIFY(!capture->contains("trainprogram not loaded"));
    }

    // Without a window the real program runs the rows of -train once the training application has
    // started the belt, and logs each row as it begins.
    void headlessRunsTheProgram()
    {
        const QString file = write(QStringLiteral("run.xml"),
                                   "<rows>\n"
                                   "<row duration=\"00:00:02\" speed=\"7\" inclination=\"1\" forcespeed=\"1\"/>\n"
                                   "<row duration=\"00:00:02\" speed=\"9\" inclination=\"2\" forcespeed=\"1\"/>\n"
                                   "<row duration=\"00:00:02\" speed=\"5\" inclination=\"0\" forcespeed=\"0\"/>\n"
                                   "</rows>\n");
        programrun run({"-no-gui", "-simulate", "domyos-treadmill", "-no-workouts", "-train", file});
        QVERIFY(run.started());
        QVERIFY(run.waitForError("trainprogram " + file + " loaded: 3 rows"));
        QVERIFY(run.waitForError("trainProgram associated to a device", 15000));
        QVERIFY2(run.waitForError("trainprogram row 1 of 3 begins: 00:00:02 at 7 km/h, 1 %", 30000),
                 qPrintable(run.errorOutput().right(2000)));
        QVERIFY(run.waitForError("trainprogram row 2 of 3 begins: 00:00:02 at 9 km/h, 2 %", 15000));
        QVERIFY(run.waitForError("trainprogram row 3 of 3 begins: 00:00:02 at 0 %", 15000));
        QVERIFY(run.waitForError("trainprogram ends!", 15000));
        const QString err = run.errorOutput();
        QVERIFY(err.indexOf("starting...") < err.indexOf("trainprogram row 1 of 3 begins"));
        QVERIFY(err.contains("writing speed 7"));
        QVERIFY(err.contains("writing speed 9"));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 0);
    }

    // A -train file that cannot run ends the start with exit 2, saying why, before any machine is
    // looked for.
    void headlessRefusesWhatCannotRun_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("reason");
        QTest::newRow("impossible row") << "bad.xml" << impossibleProgram << impossibleReason;
        QTest::newRow("not a number") << "nan.xml"
                                      << QByteArray("<rows><row duration=\"00:01:00\" speed=\"nan\"/></rows>")
                                      << "row 1: speed \"nan\" is not a number";
        QTest::newRow("nested") << "deep.gpx" << QByteArray("<gpx>") + QByteArray("<x>").repeated(40)
                                << "elements nest deeper than 32 levels, the limit for a GPX track";
        QTest::newRow("no rows") << "empty.xml" << QByteArray("<rows/>") << "no rows could be read from it";
        QTest::newRow("missing") << "missing.xml" << QByteArray() << "the file cannot be read";
        QTest::newRow("other ending") << "run.txt" << impossibleProgram
                                      << "neither a program (.xml) nor a GPX track (.gpx)";
    }

    void headlessRefusesWhatCannotRun()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString file = files.filePath(name);
        QFile::remove(file);
        if (name != QLatin1String("missing.xml"))
            QVERIFY(writeFile(file, content));
        programrun run({"-no-gui", "-simulate", "domyos-treadmill", "-train", file});
        QVERIFY(run.finish());
        QCOMPARE(run.process.exitCode(), 2);
        const QString err = run.errorOutput();
        QVERIFY2(err.contains("kestrun: -train " + file + ": " + reason + "\n"), qPrintable(err));
        // Nothing was looked for, let alone found.
        QVERIFY2(!err.contains("Domyos") && !err.contains("BTLE") && !err.contains("trainProgram"), qPrintable(err));
    }
};

QTEST_MAIN(tst_bridgeprogram)
#include "tst_bridgeprogram.moc"
