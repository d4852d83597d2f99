// Reading a program or a track for a user interface: what loads, what is refused and why, the
// notes on the rows that are held, and the reading away from the event loop.
#include "gpx.h"
#include "programfile.h"
#include "programloader.h"
#include "requestlimits.h"
#include "trackfile.h"
#include "trainprogram.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QtMath>

#include <memory>

Q_DECLARE_METATYPE(programfile)

namespace {
// Points one second apart along the equator whose minutes go at the given speeds and climbs (km/h,
// percent): point 60 k + 60 is where minute k ends.
QList<trackpoint> minutes(const QList<QPair<double, double>> &legs)
{
    const double degreesPerMetre = qRadiansToDegrees(1.0 / 6371007.2);
    QList<trackpoint> points;
    double along = 0;
    double height = 100;
    for (int k = 0; k <= legs.size() * 60; ++k) {
        if (k > 0) {
            const QPair<double, double> &leg = legs.at((k - 1) / 60);
            const double metres = leg.first / 3.6;
            along += metres;
            height += metres * leg.second / 100;
        }
        trackpoint p;
        p.lat = QStringLiteral("0");
        p.lon = QString::number(along * degreesPerMetre, 'g', 15);
        p.ele = QString::number(height, 'g', 15);
        points << p;
    }
    return points;
}
} // namespace

class tst_programload : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString bigTrack;

    QString write(const QString &name, const QByteArray &content)
    {
        const QString file = dir.filePath(name);
        return writeFile(file, content) ? file : QString();
    }

    static requestlimits limits(double speed, double incline)
    {
        requestlimits l;
        l.maxSpeed = speed;
        l.maxIncline = incline;
        return l;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        qRegisterMetaType<programfile>();
        // Within every limit but as long as a track may be: it takes a good while to read.
        bigTrack = write(QStringLiteral("big.gpx"), gpxDocument(straightTrack(gpx::maxPoints - 1, 10, 0.01)));
        QVERIFY(!bigTrack.isEmpty());
    }

    void kindByEnding_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::newRow("program") << "a.xml" << int(programfile::Program);
        QTest::newRow("PROGRAM") << "A.XML" << int(programfile::Program);
        QTest::newRow("track") << "a.gpx" << int(programfile::Track);
        QTest::newRow("Track") << "a.Gpx" << int(programfile::Track);
        QTest::newRow("other") << "a.txt" << int(programfile::None);
        QTest::newRow("empty") << "" << int(programfile::None);
    }

    void kindByEnding()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QCOMPARE(int(programfile::kindOf(name)), kind);
    }

    // A track goes downhill and up steeper than a machine tilts: those minutes are held into the
    // machine's range, and their notes say so; the others load as they are.
    void trackSlopesAreHeld()
    {
        const QString file =
            write(QStringLiteral("hills.gpx"), gpxDocument(minutes({{12, 3}, {12, -4}, {9, 20}, {10, 0}})));
        const programfile read = programfile::read(file, programfile::Track, requestlimits());
        QCOMPARE(read.error, QString());
        QCOMPARE(read.rows.size(), 4);
        const double expected[] = {3, 0, 15, 0};
        for (int i = 0; i < 4; ++i) {
            QVERIFY2(qAbs(read.rows.at(i).inclination - expected[i]) < 0.01,
                     qPrintable(QString::number(read.rows.at(i).inclination)));
            QVERIFY(read.rows.at(i).forcespeed);
        }
        QCOMPARE(read.speedNotes, QStringList({"", "", "", ""}));
        QCOMPARE(read.inclinationNotes.at(0), QString());
        QCOMPARE(read.inclinationNotes.at(1), QStringLiteral("inclination -4 % held to the machine's 0 %"));
        QCOMPARE(read.inclinationNotes.at(2), QStringLiteral("inclination 20 % held to the machine's 15 %"));
        QCOMPARE(read.summary(), QStringLiteral("2 of 4 rows held: row 2 inclination -4 % held to the machine's 0 %, "
                                                "row 3 inclination 20 % held to the machine's 15 %"));
        // The program the user interfaces make of it is the same.
        std::unique_ptr<trainprogram> p(trainprogram::open(file, nullptr));
        QVERIFY(p);
        QCOMPARE(describe(p->rows), describe(read.rows));
    }

    // Faster than a belt runs is no run: the track is refused, naming the minute.
    void carRideIsRefused()
    {
        const QString file = write(QStringLiteral("car.gpx"), gpxDocument(minutes({{12, 0}, {50, 0}, {10, 0}})));
        const programfile read = programfile::read(file, programfile::Track, requestlimits());
        QVERIFY(read.rows.isEmpty());
        QVERIFY2(read.error.startsWith("row 2 (minute 2 of the track): speed 50") &&
                     read.error.endsWith(" km/h is above the machine's 22 km/h"),
                 qPrintable(read.error));
    }

    // Rows above the user's limits load as they are, and the notes say what the limits hold.
    void userLimitsAreNoted()
    {
        const QString file = dir.filePath(QStringLiteral("limits.xml"));
        trainprogram(rowsFrom(QStringLiteral("60/15/6/1;60/8/1/1;60/15/3/0")), nullptr).save(file);
        const programfile read = programfile::read(file, programfile::Program, limits(12, 5));
        QCOMPARE(read.error, QString());
        QCOMPARE(describe(read.rows), QStringLiteral("60/15/6/1;60/8/1/1;60/15/3/0"));
        // The third row sets no speed: its speed is not held.
        QCOMPARE(read.speedNotes, QStringList({"speed 15 km/h held to 12 km/h by -max-speed", "", ""}));
        QCOMPARE(read.inclinationNotes, QStringList({"inclination 6 % held to 5 % by -max-incline", "", ""}));
        QCOMPARE(read.summary(), QStringLiteral("1 of 3 rows held: row 1 speed 15 km/h held to 12 km/h by -max-speed; "
                                                "inclination 6 % held to 5 % by -max-incline"));
        // Without limits nothing is said.
        QCOMPARE(programfile::read(file, programfile::Program, requestlimits()).summary(), QString());
    }

    void summaryOfManyRows()
    {
        QStringList speed;
        QStringList incline;
        for (int i = 0; i < 6; ++i) {
            speed << (i % 2 ? QString() : QStringLiteral("s%1").arg(i));
            incline << QString();
        }
        QCOMPARE(programfile::summary(speed, incline),
                 QStringLiteral("3 of 6 rows held: row 1 s0, row 3 s2, row 5 s4"));
        speed << QStringLiteral("s6");
        incline << QString();
        QCOMPARE(programfile::summary(speed, incline),
                 QStringLiteral("4 of 7 rows held: row 1 s0, row 3 s2, row 5 s4, and 1 more"));
    }

    void unreadableFile()
    {
        const programfile read =
            programfile::read(dir.filePath(QStringLiteral("gone.xml")), programfile::Program, requestlimits());
        QVERIFY(!read.readable);
        QCOMPARE(read.error, QString());
        QVERIFY(read.rows.isEmpty());
    }

    // The result arrives later, from the event loop, never from inside start().
    void loaderDeliversFromTheLoop()
    {
        const QString file = dir.filePath(QStringLiteral("small.xml"));
        trainprogram(rowsFrom(QStringLiteral("60/10/1/1;30/8/0/0")), nullptr).save(file);
        programloader loader;
        QSignalSpy loaded(&loader, &programloader::loaded);
        QVERIFY(!loader.start(dir.filePath(QStringLiteral("small.txt"))));
        QVERIFY(!loader.busy());
        QVERIFY(loader.start(file));
        QVERIFY(loader.busy());
        QCOMPARE(loaded.size(), 0);
        QVERIFY(loaded.wait(10000));
        QCOMPARE(loaded.size(), 1);
        QVERIFY(!loader.busy());
        const programfile read = loaded.first().first().value<programfile>();
        QCOMPARE(read.filename, file);
        QCOMPARE(describe(read.rows), QStringLiteral("60/10/1/1;30/8/0/0"));
    }

    // While a long track is read the event loop goes on: a timer of this thread keeps firing. Read
    // on this thread, it could not fire once before the result.
    void loopKeepsTurning()
    {
        programloader loader;
        QSignalSpy loaded(&loader, &programloader::loaded);
        int ticks = 0;
        int ticksAtResult = -1;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        connect(&loader, &programloader::loaded, [&] { ticksAtResult = ticks; });
        timer.start();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(loader.start(bigTrack));
        QCOMPARE(ticks, 0);
        QVERIFY(loaded.wait(60000));
        qInfo("%d points read in %lld ms, %d ticks of the loop meanwhile", gpx::maxPoints - 1, clock.elapsed(),
              ticksAtResult);
        QVERIFY2(ticksAtResult >= 5, qPrintable(QString::number(ticksAtResult)));
        const programfile read = loaded.first().first().value<programfile>();
        QCOMPARE(read.error, QString());
        QCOMPARE(read.rows.size(), (gpx::maxPoints - 2) / 60);
    }

    // Only the newest choice counts: the one before it is called off and never delivered.
    void newerChoiceWins()
    {
        const QString file = dir.filePath(QStringLiteral("newer.xml"));
        trainprogram(rowsFrom(QStringLiteral("60/7/1/1")), nullptr).save(file);
        programloader loader;
        QSignalSpy loaded(&loader, &programloader::loaded);
        QVERIFY(loader.start(bigTrack));
        QVERIFY(loader.start(file));
        QVERIFY(loaded.wait(10000));
        // The long one has had all the time it needs to end as well.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QCoreApplication::processEvents();
        QCOMPARE(loaded.size(), 1);
        QCOMPARE(loaded.first().first().value<programfile>().filename, file);
    }

    // A loader that goes (a window closed) while it reads calls its file off: the reading ends
    // early, and nothing is delivered to what is gone.
    void goneWhileReading()
    {
        auto *owner = new QObject;
        auto *loader = new programloader(owner);
        bool delivered = false;
        connect(loader, &programloader::loaded, [&] { delivered = true; });
        QVERIFY(loader->start(bigTrack));
        delete owner;
        QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
        QCoreApplication::processEvents();
        QVERIFY(!delivered);
        // Called off, a read gives nothing.
        std::atomic_bool cancel(true);
        const programfile read = programfile::read(bigTrack, programfile::Track, requestlimits(), &cancel);
        QVERIFY(read.cancelled);
        QVERIFY(read.rows.isEmpty());
    }
};

QTEST_MAIN(tst_programload)
#include "tst_programload.moc"
