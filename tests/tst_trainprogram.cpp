// Training programs: the file format, the accessors, the scheduler against a moving machine, the
// wiring to the current driver and the file-name rule the user interfaces share.
#include "bluetooth.h"
#include "deviceprovider.h"
#include "logcapture.h"
#include "requestvalues.h"
#include "testmachine.h"
#include "trackfile.h"
#include "trainprogram.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>

class tst_trainprogram : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    QString path(const QString &name) const { return dir.filePath(name); }

    // A program on the rig's manager whose scheduler the test ticks by hand.
    static std::unique_ptr<trainprogram> handDriven(const QString &rows, machinerig &rig)
    {
        std::unique_ptr<trainprogram> p(new trainprogram(rowsFrom(rows), rig.manager.get()));
        p->timer.stop();
        p->trainProgramSignals();
        return p;
    }

    // Ticks the scheduler n times and returns the machine's commands, each prefixed by its tick.
    static QStringList tick(trainprogram &p, testtreadmill &t, int n, int first = 1)
    {
        QStringList trace;
        for (int i = first; i < first + n; ++i) {
            const int before = t.calls.size();
            p.scheduler();
            for (int c = before; c < t.calls.size(); ++c)
                trace << QString::number(i) + QLatin1Char(' ') + t.calls.at(c);
        }
        return trace;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void construction()
    {
        const QList<trainrow> rows = rowsFrom(QStringLiteral("300/10/1/1;60/8/2/0"));
        trainprogram p(rows, nullptr);
        QCOMPARE(describe(p.rows), QStringLiteral("300/10/1/1;60/8/2/0"));
        QCOMPARE(describe(p.baseRows), describe(p.rows));
        QVERIFY(p.enabled);
        QVERIFY(!p.started);
        QCOMPARE(p.currentRow, 0u);
        QCOMPARE(p.tickCount, 0u);
        QCOMPARE(p.elapsedSeconds, 0u);
        QVERIFY(p.timer.isActive());
        QCOMPARE(p.timer.interval(), 1000);
        // Scaling rewrites rows; the base stays as given.
        p.rows[0].speed = 15;
        QCOMPARE(p.baseRows.at(0).speed, 10.0);
    }

    void rowSeconds_data()
    {
        QTest::addColumn<QTime>("duration");
        QTest::addColumn<int>("seconds");
        QTest::newRow("five minutes") << QTime(0, 5, 0) << 300;
        QTest::newRow("hours") << QTime(2, 3, 4) << 7384;
        QTest::newRow("zero") << QTime(0, 0, 0) << 0;
        QTest::newRow("invalid") << QTime() << 0;
        QTest::newRow("did not parse") << QTime::fromString(QStringLiteral("5:00"), QStringLiteral("hh:mm:ss")) << 0;
    }

    void rowSeconds()
    {
        QFETCH(QTime, duration);
        QFETCH(int, seconds);
        trainrow r;
        r.duration = duration;
        QCOMPARE(r.seconds(), seconds);
    }

    void goldenFile()
    {
        const QString file = path(QStringLiteral("golden.xml"));
        // Whatever was there before is replaced, not overwritten in place.
        QVERIFY(writeFile(file, QByteArray(4096, 'z')));
        trainprogram p(rowsFrom(QStringLiteral("300/10/1.5/1;90/8.5/0/0;3600/0.00001/-2/1")), nullptr);
        p.save(file);
        const QByteArray expected = readFile(QStringLiteral(KESTRUN_FIXTURES "/program-small.xml"));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(readFile(file), expected);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<bool>("possible");
        QTest::newRow("plain") << "300/10/1.5/1;90/8.5/0/0;3600/1e-05/2/1"
                               << "300/10/1.5/1;90/8.5/0/0;3600/1e-05/2/1" << true;
        QTest::newRow("six significant digits") << "60/12.345678/3.14159265/1"
                                                << "60/12.3457/3.14159/1" << true;
        // The file keeps what it is given; a program of it is refused (machineRange).
        QTest::newRow("large and negative") << "86399/123456789/-0.5/0"
                                            << "86399/1.23457e+08/-0.5/0" << false;
        QTest::newRow("invalid duration stays invalid") << "x/3/0.5/0;60/4/1/1"
                                                        << "x/3/0.5/0;60/4/1/1" << true;
        QTest::newRow("empty program") << ""
                                       << "" << true;
    }

    void roundTrip()
    {
        QFETCH(QString, rows);
        QFETCH(QString, loaded);
        QFETCH(bool, possible);
        const QString file = path(QStringLiteral("roundtrip.xml"));
        trainprogram p(rowsFrom(rows), nullptr);
        p.save(file);
        QString error;
        const QList<trainrow> read = trainprogram::loadRows(file, &error);
        QCOMPARE(error, QString());
        QCOMPARE(describe(read), loaded);
        QCOMPARE(read.size(), p.rows.size());
        for (int i = 0; i < p.rows.size(); ++i) {
            QCOMPARE(read.at(i).speed, QString::number(p.rows.at(i).speed, 'g', 6).toDouble());
            QCOMPARE(read.at(i).inclination, QString::number(p.rows.at(i).inclination, 'g', 6).toDouble());
            QCOMPARE(read.at(i).duration, p.rows.at(i).duration);
            QCOMPARE(read.at(i).forcespeed, p.rows.at(i).forcespeed);
        }
        std::unique_ptr<trainprogram> back(trainprogram::load(file, nullptr, &error));
        QCOMPARE(bool(back), possible);
        QCOMPARE(error.isEmpty(), possible);
        if (!back)
            return;
        QCOMPARE(describe(back->rows), loaded);
        QCOMPARE(describe(back->baseRows), loaded);
        QVERIFY(!back->started);
        QVERIFY(back->enabled);
    }

    void saveWhereNothingCanBeWritten()
    {
        const QString file = path(QStringLiteral("no/such/folder/train.xml"));
        trainprogram p(rowsFrom(QStringLiteral("60/5/0/1")), nullptr);
        p.save(file);
        QVERIFY(!QFile::exists(file));
    }

    void lenientLoad_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("rows");
        const QByteArray row1 = "<row duration=\"00:01:00\" speed=\"5\" inclination=\"1\" forcespeed=\"1\"/>";
        const QByteArray row2 = "<row duration=\"00:02:00\" speed=\"6\" inclination=\"2\" forcespeed=\"0\"/>";
        QTest::newRow("extra attribute on the root") << "<rows version=\"2\">" + row1 + "</rows>"
                                                     << "x/0/0/0;60/5/1/1";
        QTest::newRow("any name, any nesting") << QByteArray("<program><block><step duration=\"00:00:30\" "
                                                             "speed=\"7\"/></block><rows/></program>")
                                               << "30/7/0/0";
        QTest::newRow("row with content")
            << QByteArray("<rows><row duration=\"00:00:10\"><note>x</note></row></rows>") << "10/0/0/0";
        QTest::newRow("missing attributes")
            << QByteArray("<rows><row speed=\"4\"/><row forcespeed=\"1\"/></rows>") << "x/4/0/0;x/0/0/1";
        QTest::newRow("unparsable duration and flag")
            << QByteArray("<rows><row duration=\"5:00\" forcespeed=\"yes\"/></rows>") << "x/0/0/0";
        QTest::newRow("hours past the day")
            << QByteArray("<rows><row duration=\"25:00:00\" speed=\"4\"/></rows>") << "x/4/0/0";
        QTest::newRow("any non-zero forcespeed")
            << QByteArray("<rows><row forcespeed=\"2\"/><row forcespeed=\"-1\"/><row forcespeed=\"0\"/>"
                          "<row forcespeed=\"1.0\"/></rows>")
            << "x/0/0/1;x/0/0/1;x/0/0/0;x/0/0/0";
        QTest::newRow("exponent form") << QByteArray("<rows><row speed=\"1e-05\" inclination=\"2.5E1\"/></rows>")
                                       << "x/1e-05/25/0";
        QTest::newRow("namespace declaration is no attribute") << "<rows xmlns=\"urn:kestrun\">" + row1 + "</rows>"
                                                               << "60/5/1/1";
        QTest::newRow("truncated") << "<?xml version=\"1.0\"?>\n<rows>\n" + row1 + "\n" + row2.left(30) << "60/5/1/1";
        QTest::newRow("cut after a row") << "<rows>" + row1 + row2 << "60/5/1/1;120/6/2/0";
        QTest::newRow("mismatched end tag") << "<rows>" + row1 + "</row2>" + row2 + "</rows>"
                                            << "60/5/1/1";
        QTest::newRow("second root element") << "<rows/>" + row1 << "";
        QTest::newRow("text, not XML") << QByteArray("hello, this is not a program") << "";
        QTest::newRow("empty file") << QByteArray() << "";
        QTest::newRow("undeclared entity") << "<rows>" + row1 + "&nope;" + row2 + "</rows>"
                                           << "60/5/1/1";
    }

    void lenientLoad()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, rows);
        const QString file = path(QStringLiteral("lenient.xml"));
        QVERIFY(writeFile(file, xml));
        QString error = QStringLiteral("not set");
        QCOMPARE(describe(trainprogram::loadRows(file, &error)), rows);
        QCOMPARE(error, QString());
    }

    // A speed or an inclination that is there but is no finite number refuses the whole file: a
    // program the user wrote never means 0 by it. Missing, it is 0.
    void notANumber_data()
    {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("error");
        QTest::newRow("nan") << QByteArray("speed=\"nan\" inclination=\"1\"") << "row 2: speed \"nan\" is not a number";
        QTest::newRow("inf") << QByteArray("speed=\"5\" inclination=\"inf\"")
                             << "row 2: inclination \"inf\" is not a number";
        QTest::newRow("past double") << QByteArray("speed=\"1e400\"") << "row 2: speed \"1e400\" is not a number";
        QTest::newRow("a word") << QByteArray("speed=\"fast\"") << "row 2: speed \"fast\" is not a number";
        QTest::newRow("empty") << QByteArray("inclination=\"\"") << "row 2: inclination \"\" is not a number";
        QTest::newRow("trailing junk") << QByteArray("speed=\"5x\"") << "row 2: speed \"5x\" is not a number";
        QTest::newRow("long text is cut") << "speed=\"" + QByteArray(100, '9') + "x\""
                                          << "row 2: speed \"" + QString(32, '9') + "..." + "\" is not a number";
    }

    void notANumber()
    {
        QFETCH(QByteArray, row);
        QFETCH(QString, error);
        const QString file = path(QStringLiteral("nan.xml"));
        QVERIFY(writeFile(file, "<rows><row duration=\"00:01:00\" speed=\"5\"/><row duration=\"00:01:00\" " + row +
                                    "/><row speed=\"6\"/></rows>"));
        QString said;
        QVERIFY(trainprogram::loadRows(file, &said).isEmpty());
        QCOMPARE(said, error);
        std::unique_ptr<trainprogram> p(trainprogram::open(file, nullptr, &said));
        QVERIFY(!p);
        QCOMPARE(said, error);
    }

    // Every row must be a target the machines take; the first that is not names itself.
    void machineRange_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("error");
        QTest::newRow("inside") << "60/10/2/1;60/22/15/1;60/0/0/0"
                                << "";
        QTest::newRow("80 km/h") << "60/10/2/1;60/12/1/1;60/80/1/1"
                                 << "row 3: speed 80 km/h is above the machine's 22 km/h";
        QTest::newRow("40 %") << "60/10/40/1"
                              << "row 1: inclination 40 % is above the machine's 15 %";
        QTest::newRow("backwards and below level") << "60/10/2/1;60/-5/-99/1"
                                                   << "row 2: speed -5 km/h is below the machine's 0 km/h";
        QTest::newRow("below level") << "60/10/-0.5/0"
                                     << "row 1: inclination -0.5 % is below the machine's 0 %";
        QTest::newRow("1e300 %") << "60/10/1e300/1"
                                 << "row 1: inclination 1e+300 % is above the machine's 15 %";
        // A row that does not impose its speed is checked as well: the table shows it.
        QTest::newRow("speed of an inclination row") << "60/30/2/0"
                                                     << "row 1: speed 30 km/h is above the machine's 22 km/h";
    }

    void machineRange()
    {
        QFETCH(QString, rows);
        QFETCH(QString, error);
        const QString file = path(QStringLiteral("range.xml"));
        trainprogram(rowsFrom(rows), nullptr).save(file);
        QString said = QStringLiteral("not set");
        std::unique_ptr<trainprogram> p(trainprogram::open(file, nullptr, &said));
        QCOMPARE(said, error);
        QCOMPARE(bool(p), error.isEmpty());
        if (p)
            QCOMPARE(describe(p->rows), rows);
    }

    // Past a limit no real program comes near, the file is refused and the message names the
    // limit; at the limit it loads.
    void limits_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<QString>("error");
        const QByteArray row = "<row duration=\"00:00:01\" speed=\"1\"/>";
        QTest::newRow("100000 rows") << "<rows>" + row.repeated(100000) + "</rows>"
                                     << "";
        QTest::newRow("100001 rows") << "<rows>" + row.repeated(100001) + "</rows>"
                                     << "more than 100000 rows, the limit for a program";
        QTest::newRow("32 levels") << QByteArray("<a>").repeated(31) + row + QByteArray("</a>").repeated(31) << "";
        QTest::newRow("33 levels") << QByteArray("<a>").repeated(32) + row + QByteArray("</a>").repeated(32)
                                   << "elements nest deeper than 32 levels, the limit for a program";
        QTest::newRow("nested without end")
            << QByteArray("<a>").repeated(1000000) << "elements nest deeper than 32 levels, the limit for a program";
        QByteArray many = "<rows><row";
        for (int i = 0; i < 65; ++i)
            many += " a" + QByteArray::number(i) + "=\"1\"";
        QTest::newRow("65 attributes") << many + "/></rows>"
                                       << "an element has more than 64 attributes, the limit for a program";
        QTest::newRow("a long tag") << "<rows><row speed=\"1\" note=\"" + QByteArray(70000, 'x') + "\"/></rows>"
                                    << "a tag is longer than 64 kB, the limit for a program";
        // Attributes counted in the tags only: text, comments and values may hold any '='.
        QTest::newRow("= elsewhere") << "<rows><!-- a=1 b=2 --><row speed=\"1\" note=\"" +
                                            QByteArray("=").repeated(100) + "\"/>" + QByteArray("=").repeated(100) +
                                            "</rows>"
                                     << "";
    }

    void limits()
    {
        QFETCH(QByteArray, xml);
        QFETCH(QString, error);
        const QString file = path(QStringLiteral("limits.xml"));
        QVERIFY(writeFile(file, xml));
        QString said = QStringLiteral("not set");
        const QList<trainrow> rows = trainprogram::loadRows(file, &said);
        QCOMPARE(said, error);
        QCOMPARE(rows.isEmpty(), !error.isEmpty());
    }

    void tooLarge()
    {
        // Refused on its size alone, before a byte is read.
        const QString file = path(QStringLiteral("large.xml"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(trainprogram::maxBytes + 1));
        f.close();
        QString said;
        QVERIFY(trainprogram::loadRows(file, &said).isEmpty());
        QCOMPARE(said, QStringLiteral("the file is larger than 16 MB, the limit for a program"));
    }

    void durationsReadAsTheTimeParserReadsThem()
    {
        QStringList texts;
        for (int h = 0; h < 100; ++h)
            for (int m = 0; m < 100; ++m)
                texts << QString::asprintf("%02d:%02d:%02d", h, m, (h * 7 + m) % 100);
        texts << "+1:05:00"
              << "5:00"
              << "1:02:03"
              << " 00:05:00"
              << "00:05:00 "
              << "00:05:00.5"
              << "00-05-00" << QString::fromUtf8("\u0660\u0660:\u0660\u0665:\u0660\u0660") << ""
              << "000:05:00"
              << "0a:05:00";
        QByteArray xml = "<rows>";
        for (const QString &t : texts)
            xml += "<row duration=\"" + t.toUtf8() + "\"/>";
        xml += "</rows>";
        const QString file = path(QStringLiteral("durations.xml"));
        QVERIFY(writeFile(file, xml));
        const QList<trainrow> rows = trainprogram::loadRows(file);
        QCOMPARE(rows.size(), texts.size());
        int valid = 0;
        for (int i = 0; i < texts.size(); ++i) {
            const QTime expected = QTime::fromString(texts.at(i), QStringLiteral("hh:mm:ss"));
            QVERIFY2(rows.at(i).duration == expected && rows.at(i).duration.isValid() == expected.isValid(),
                     qPrintable(texts.at(i)));
            valid += expected.isValid() ? 1 : 0;
        }
        // Both kinds occur: hours up to 23, minutes and seconds up to 59, and the oddities.
        QVERIFY(valid > 500);
        QVERIFY(valid < texts.size() - 1000);
    }

    void unreadableFiles()
    {
        std::unique_ptr<trainprogram> missing(trainprogram::load(path(QStringLiteral("missing.xml")), nullptr));
        QVERIFY(missing->rows.isEmpty());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder.xml")));
        std::unique_ptr<trainprogram> folder(trainprogram::load(path(QStringLiteral("folder.xml")), nullptr));
        QVERIFY(folder->rows.isEmpty());
        // A pipe no one writes to would block a reader for ever.
        const QString fifo = path(QStringLiteral("pipe.xml"));
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        std::unique_ptr<trainprogram> pipe(trainprogram::load(fifo, nullptr));
        QVERIFY(pipe->rows.isEmpty());
    }

    void duration_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<QString>("duration");
        QTest::newRow("empty") << ""
                               << "00:00:00";
        QTest::newRow("sum") << "300/0/0/1;90/0/0/0"
                             << "00:06:30";
        QTest::newRow("25 hours wrap") << "82800/0/0/1;7200/0/0/1"
                                       << "01:00:00";
        QTest::newRow("invalid counts zero") << "300/0/0/1;x/0/0/1;60/0/0/0"
                                             << "00:06:00";
    }

    void duration()
    {
        QFETCH(QString, rows);
        QFETCH(QString, duration);
        trainprogram p(rowsFrom(rows), nullptr);
        QCOMPARE(p.duration().toString(QStringLiteral("hh:mm:ss")), duration);
    }

    void totalDistance_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<double>("km");
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("forced rows") << "1800/10/0/1;900/12/0/1" << 8.0;
        QTest::newRow("a row without force speed") << "1800/10/0/1;900/12/0/0" << -1.0;
        QTest::newRow("zero-length rows are skipped") << "0/10/0/0;3600/6/0/1;0/9/0/1" << 6.0;
        QTest::newRow("invalid duration is skipped") << "x/10/0/0;3600/6/0/1" << 6.0;
        QTest::newRow("all of zero length") << "0/10/0/0;0/5/0/1" << 0.0;
    }

    void totalDistance()
    {
        QFETCH(QString, rows);
        QFETCH(double, km);
        trainprogram p(rowsFrom(rows), nullptr);
        QCOMPARE(p.totalDistance(), km);
    }

    void schedule_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QStringList>("trace");
        QTest::addColumn<int>("lastRow");
        QTest::addColumn<bool>("running");
        QTest::newRow("targets when a row begins, inclination twice on a forced row change")
            << "3/8/1/1;2/10/2/1" << 8
            << QStringList{"1 speedinclination 8 1", "3 speedinclination 10 2", "3 inclination 2", "5 stop"} << 1
            << false;
        QTest::newRow("inclination-only rows")
            << "2/8/1/0;2/10/3/0" << 5 << QStringList{"1 inclination 1", "2 inclination 3", "4 stop"} << 1 << false;
        QTest::newRow("forced row at speed 0 on a row change")
            << "1/8/1/1;2/0/4/1" << 4 << QStringList{"1 speedinclination 8 1", "1 inclination 4", "3 stop"} << 1
            << false;
        QTest::newRow("row 0 forced at speed 0")
            << "2/0/3/1" << 3 << QStringList{"1 inclination 3", "2 stop"} << 0 << false;
        QTest::newRow("a zero-length row ends the program")
            << "2/8/1/1;0/9/9/1;2/10/2/1" << 6 << QStringList{"1 speedinclination 8 1", "2 stop"} << 0 << false;
        QTest::newRow("a zero-length first row never advances")
            << "0/7/3/1;2/10/2/1" << 50 << QStringList{"1 speedinclination 7 3"} << 0 << true;
        QTest::newRow("an invalid first row never advances")
            << "x/7/3/1;2/10/2/1" << 50 << QStringList{"1 speedinclination 7 3"} << 0 << true;
        QTest::newRow("an invalid row ends the program")
            << "2/8/1/1;x/9/9/1;2/10/2/1" << 6 << QStringList{"1 speedinclination 8 1", "2 stop"} << 0 << false;
        QTest::newRow("one row") << "3/6/0/1" << 5 << QStringList{"1 speedinclination 6 0", "3 stop"} << 0 << false;
    }

    void schedule()
    {
        QFETCH(QString, rows);
        QFETCH(int, ticks);
        QFETCH(QStringList, trace);
        QFETCH(int, lastRow);
        QFETCH(bool, running);
        machinerig rig;
        QVERIFY(rig.waitForDriver());
        testtreadmill *t = rig.treadmillDriver();
        QVERIFY(t);
        t->speed = 5;
        auto p = handDriven(rows, rig);
        p->restart();
        logcapture log;
        log.clear();
        QCOMPARE(tick(*p, *t, ticks), trace);
        QCOMPARE(int(p->currentRow), lastRow);
        QCOMPARE(p->started, running);
        QCOMPARE(log.count(QStringLiteral("trainprogram ends!")), running ? 0 : 1);
        // The commands landed in the machine's request fields.
        if (!running)
            QVERIFY(t->stopRequested);
    }

    void logLines()
    {
        machinerig rig;
        QVERIFY(rig.waitForDriver());
        testtreadmill *t = rig.treadmillDriver();
        t->speed = 5;
        auto p = handDriven(QStringLiteral("3/8.25/1/1;120/10/2.5/1"), rig);
        p->restart();
        logcapture log;
        log.clear();
        tick(*p, *t, 5);
        QVERIFY(log.contains(QStringLiteral("trainprogram change speed8.25")));
        QVERIFY(log.contains(QStringLiteral("trainprogram elapsed current row1current row len3")));
        QVERIFY(log.contains(QStringLiteral("trainprogram elapsed current row3current row len3")));
        QVERIFY(log.contains(QStringLiteral("trainprogram change speed10")));
        QVERIFY(log.contains(QStringLiteral("trainprogram change inclination2.5")));
        QVERIFY(log.contains(QStringLiteral("trainprogram elapsed current row2current row len120")));
        QCOMPARE(p->totalElapsedTime().toString(QStringLiteral("hh:mm:ss")), QStringLiteral("00:00:05"));
        QCOMPARE(p->currentRowElapsedTime().toString(QStringLiteral("hh:mm:ss")), QStringLiteral("00:00:02"));
        QCOMPARE(p->tickCount, p->elapsedSeconds);
        QCOMPARE(p->rowTickCount, p->rowElapsedSeconds);
    }

    void pausesWhileTheMachineStands()
    {
        machinerig rig;
        QVERIFY(rig.waitForDriver());
        testtreadmill *t = rig.treadmillDriver();
        auto p = handDriven(QStringLiteral("2/8/1/1;2/10/2/1"), rig);
        p->restart();
        t->speed = 0;
        QCOMPARE(tick(*p, *t, 5), QStringList());
        QCOMPARE(p->tickCount, 0u);
        QCOMPARE(p->elapsedSeconds, 0u);
        // Row 0 waits for the first moving second.
        t->speed = 4;
        QCOMPARE(tick(*p, *t, 1), QStringList{"1 speedinclination 8 1"});
        t->speed = -1;
        QCOMPARE(tick(*p, *t, 3), QStringList());
        QCOMPARE(p->elapsedSeconds, 1u);
        QCOMPARE(p->rowElapsedSeconds, 1u);
        t->speed = 4;
        QCOMPARE(tick(*p, *t, 3, 2), (QStringList{"2 speedinclination 10 2", "2 inclination 2", "4 stop"}));
    }

    void pausesWhenNotRunning()
    {
        machinerig rig;
        QVERIFY(rig.waitForDriver());
        testtreadmill *t = rig.treadmillDriver();
        t->speed = 5;
        auto p = handDriven(QStringLiteral("2/8/1/1"), rig);
        // Not started yet.
        QCOMPARE(tick(*p, *t, 3), QStringList());
        p->restart();
        p->enabled = false;
        QCOMPARE(tick(*p, *t, 3), QStringList());
        QCOMPARE(p->tickCount, 0u);
        p->enabled = true;
        QCOMPARE(tick(*p, *t, 1), QStringList{"1 speedinclination 8 1"});
        // Rows cut under a running program: the scheduler waits rather than reading past them.
        p->rows.clear();
        p->scheduler();
        p->rows = rowsFrom(QStringLiteral("1/1/1/1"));
        p->currentRow = 3;
        p->scheduler();
        QCOMPARE(p->tickCount, 1u);
    }

    void pausesWithoutDriver()
    {
        machinerig rig{QString()};
        std::unique_ptr<trainprogram> p(new trainprogram(rowsFrom(QStringLiteral("2/8/1/1")), rig.manager.get()));
        p->timer.stop();
        p->restart();
        QSignalSpy inclination(p.get(), &trainprogram::changeInclination);
        QSignalSpy both(p.get(), &trainprogram::changeSpeedAndInclination);
        for (int i = 0; i < 3; ++i)
            p->scheduler();
        QCOMPARE(p->tickCount, 0u);
        QCOMPARE(inclination.count() + both.count(), 0);
        // And without a manager at all.
        trainprogram alone(rowsFrom(QStringLiteral("2/8/1/1")), nullptr);
        alone.restart();
        alone.scheduler();
        QCOMPARE(alone.tickCount, 0u);
    }

    // Any provider of the current machine will do, not only the discovery manager; the program
    // asks it on every tick, so a machine gone under it pauses the program.
    void ownProvider()
    {
        struct oneMachine : deviceprovider
        {
            bluetoothdevice *machine = nullptr;
            bluetoothdevice *device() override { return machine; }
        } provider;
        testtreadmill t;
        t.speed = 5;
        provider.machine = &t;
        trainprogram p(rowsFrom(QStringLiteral("2/8/1/1;2/9/0/1")), &provider);
        p.timer.stop();
        p.trainProgramSignals();
        p.restart();
        QCOMPARE(tick(p, t, 1), QStringList({"1 speedinclination 8 1"}));
        provider.machine = nullptr;
        p.scheduler();
        QCOMPARE(p.tickCount, 1u);
        provider.machine = &t;
        QCOMPARE(tick(p, t, 1, 2), QStringList({"2 speedinclination 9 0", "2 inclination 0"}));
    }

    void tapeStartedAfterTheEnd()
    {
        machinerig rig;
        QVERIFY(rig.waitForDriver());
        testtreadmill *t = rig.treadmillDriver();
        t->speed = 5;
        auto p = handDriven(QStringLiteral("2/8/1/1"), rig);
        logcapture log;
        log.clear();
        // The machine's own start (through the wiring) runs the program from where it stands.
        t->pressStart();
        QVERIFY(p->started);
        QCOMPARE(tick(*p, *t, 3), (QStringList{"1 speedinclination 8 1", "2 stop"}));
        QVERIFY(!p->started);
        QCOMPARE(p->elapsedSeconds, 2u);
        t->pressStart();
        QVERIFY(!p->started);
        // An ended program leaves a later start of the machine alone: no row, no second stop.
        QCOMPARE(tick(*p, *t, 2, 4), QStringList());
        QCOMPARE(log.count(QStringLiteral("trainprogram ends!")), 1);
        QCOMPARE(p->currentRow, 0u);
        QCOMPARE(p->elapsedSeconds, 2u);
        // Only a restart runs the rows again.
        p->restart();
        QCOMPARE(tick(*p, *t, 2, 6), (QStringList{"6 speedinclination 8 1", "7 stop"}));
    }

    void slotThatDropsTheProgram()
    {
        machinerig rig;
        QVERIFY(rig.waitForDriver());
        testtreadmill *t = rig.treadmillDriver();
        t->speed = 5;
        QPointer<trainprogram> p = handDriven(QStringLiteral("1/8/1/1;2/10/2/1"), rig).release();
        p->restart();
        t->onCommand = [&] { delete p.data(); };
        p->scheduler();
        QVERIFY(p.isNull());
        QCOMPARE(t->calls, QStringList{"speedinclination 8 1"});

        // Rows emptied from inside the first command: the tick ends there.
        auto q = handDriven(QStringLiteral("1/8/1/1;2/10/2/1"), rig);
        q->restart();
        t->calls.clear();
        t->onCommand = [&] { q->rows.clear(); };
        q->scheduler();
        q->scheduler();
        QCOMPARE(t->calls, QStringList{"speedinclination 8 1"});

        // Dropped between the two commands of a forced row change.
        QPointer<trainprogram> r = handDriven(QStringLiteral("1/8/1/1;2/10/2/1"), rig).release();
        r->restart();
        t->calls.clear();
        t->onCommand = [&] {
            if (t->calls.size() == 2)
                delete r.data();
        };
        r->scheduler();
        QVERIFY(r.isNull());
        QCOMPARE(t->calls, (QStringList{"speedinclination 8 1", "speedinclination 10 2"}));
        t->onCommand = nullptr;
    }

    void runsOnItsTimer()
    {
        machinerig rig;
        QVERIFY(rig.waitForDriver());
        testtreadmill *t = rig.treadmillDriver();
        t->speed = 6;
        trainprogram p(rowsFrom(QStringLiteral("1/9/1/1;2/10/2/1")), rig.manager.get());
        p.trainProgramSignals();
        QSignalSpy stopped(&p, &trainprogram::stop);
        p.restart();
        QVERIFY(stopped.wait(10000));
        QCOMPARE(t->calls, (QStringList{"speedinclination 9 1", "speedinclination 10 2", "inclination 2", "stop"}));
        QCOMPARE(t->requestedSpeed, std::optional<double>(10.0));
        QCOMPARE(t->requestedInclination, std::optional<double>(2.0));
        QVERIFY(t->stopRequested);
        QCOMPARE(p.elapsedSeconds, 3u);
    }

    void wiringTreadmill()
    {
        machinerig rig;
        QVERIFY(rig.waitForDriver());
        testtreadmill *t = rig.treadmillDriver();
        QVERIFY(t);
        trainprogram p(QList<trainrow>(), rig.manager.get());
        p.timer.stop();
        logcapture log;
        log.clear();
        for (int i = 0; i < 3; ++i)
            p.trainProgramSignals();
        QCOMPARE(log.count(QStringLiteral("trainProgram associated to a device")), 3);
        QCOMPARE(log.warnings(), 0);
        emit p.start();
        emit p.stop();
        emit p.changeSpeed(5);
        emit p.changeInclination(2);
        emit p.changeSpeedAndInclination(5, 2);
        QCOMPARE(t->calls, (QStringList{"start", "stop", "speed 5", "inclination 2", "speedinclination 5 2"}));
        QCOMPARE(t->tapeStartedReceivers(), 1);
        t->pressStart();
        QVERIFY(p.started);
    }

    void wiringBike()
    {
        machinerig rig(QStringLiteral("Domyos-Bike-4213"));
        QVERIFY(rig.waitForDriver());
        testbike *b = rig.bikeDriver();
        QVERIFY(b);
        trainprogram p(QList<trainrow>(), rig.manager.get());
        p.timer.stop();
        logcapture log;
        log.clear();
        for (int i = 0; i < 3; ++i)
            p.trainProgramSignals();
        // The speed and inclination pairs are skipped quietly.
        QCOMPARE(log.warnings(), 0);
        for (const QString &l : log.lines())
            QVERIFY2(!l.contains(QStringLiteral("No such")), qPrintable(l));
        QCOMPARE(log.count(QStringLiteral("trainProgram associated to a device")), 3);
        emit p.start();
        emit p.changeSpeed(5);
        emit p.changeInclination(2);
        emit p.changeSpeedAndInclination(5, 2);
        emit p.stop();
        QCOMPARE(b->calls, (QStringList{"start", "stop"}));
        QCOMPARE(b->bikeStartedReceivers(), 1);
        b->pressStart();
        QVERIFY(p.started);
    }

    void wiringWithoutDriver()
    {
        machinerig rig{QString()};
        trainprogram p(QList<trainrow>(), rig.manager.get());
        trainprogram alone(QList<trainrow>(), nullptr);
        logcapture log;
        log.clear();
        p.trainProgramSignals();
        alone.trainProgramSignals();
        QCOMPARE(log.count(QStringLiteral("trainProgram NOT associated to a device")), 2);
        QVERIFY(!log.contains(QStringLiteral("trainProgram associated to a device")));
    }

    void openBySuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("rows");
        QTest::newRow("empty name") << "" << false << "";
        QTest::newRow("program") << "prog.xml" << true << "60/5/1/1;120/6/2/0";
        QTest::newRow("track") << "track.gpx" << true << "60/12/5/1";
        QTest::newRow("upper-case track") << "TRACK.GPX" << true << "60/12/5/1";
        QTest::newRow("upper-case program") << "PROG.XML" << true << "60/5/1/1;120/6/2/0";
        QTest::newRow("other ending") << "prog.txt" << false << "";
        QTest::newRow("the ending alone counts") << "trackgpx" << true << "60/12/5/1";
        QTest::newRow("missing program") << "missing.xml" << true << "";
        QTest::newRow("missing track") << "missing.gpx" << true << "";
    }

    void openBySuffix()
    {
        QFETCH(QString, name);
        QFETCH(bool, opened);
        QFETCH(QString, rows);
        const QByteArray program = "<rows><row duration=\"00:01:00\" speed=\"5\" inclination=\"1\" forcespeed=\"1\"/>"
                                   "<row duration=\"00:02:00\" speed=\"6\" inclination=\"2\" forcespeed=\"0\"/></rows>";
        const QByteArray track = gpxDocument(straightTrack(61, 12, 10.0 / 60));
        for (const QString &f : {QStringLiteral("prog.xml"), QStringLiteral("PROG.XML"), QStringLiteral("prog.txt")})
            QVERIFY(writeFile(path(f), program));
        for (const QString &f : {QStringLiteral("track.gpx"), QStringLiteral("TRACK.GPX"), QStringLiteral("trackgpx")})
            QVERIFY(writeFile(path(f), track));
        machinerig rig{QString()};
        std::unique_ptr<trainprogram> p(trainprogram::open(name.isEmpty() ? name : path(name), rig.manager.get()));
        QCOMPARE(bool(p), opened);
        if (!p)
            return;
        QCOMPARE(p->manager, rig.manager.get());
        QCOMPARE(describe(p->rows), rows);
        QVERIFY(!p->started);
    }
};

QTEST_MAIN(tst_trainprogram)
#include "tst_trainprogram.moc"
