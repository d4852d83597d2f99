// Random, mutated and truncated program files and tracks fed to both readers: they must neither
// crash nor hang, and what they return must be sane. KESTRUN_FUZZ_SEED and
// KESTRUN_FUZZ_ITERATIONS override the fixed seed and the number of mutated documents.
#include "bluetooth.h"
#include "gpx.h"
#include "logcapture.h"
#include "requestlimits.h"
#include "testmachine.h"
#include "trackfile.h"
#include "trainprogram.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

namespace {
const char *const fragments[] = {
    "<",
    ">",
    "/>",
    "</",
    "<row",
    "</row>",
    "<rows>",
    "</rows>",
    "<trkpt",
    "</trkpt>",
    "<trkpt lat=\"1\" lon=\"2\">",
    "<ele>",
    "</ele>",
    "<time>",
    "</time>",
    " duration=\"",
    " speed=\"",
    " inclination=\"",
    " forcespeed=\"",
    "\"",
    "'",
    "=",
    "&",
    "&amp;",
    "&#0;",
    "&#x41;",
    "&undefined;",
    "<![CDATA[",
    "]]>",
    "<!--",
    "-->",
    "<?xml version=\"1.0\"?>",
    "<!DOCTYPE r [<!ENTITY e \"<row speed='1'/>\">]>",
    "&e;",
    "nan",
    "inf",
    "-1e308",
    "1e39",
    "00:00:00",
    "99:99:99",
    "\xff\xfe",
    "\xc3",
    "\xef\xbb\xbf",
    "\t",
    "\n",
    "x:",
    "xmlns:x=\"urn:x\"",
    "0.000001",
    "-0",
};

QByteArray mutate(QByteArray doc, QRandomGenerator &rng)
{
    const int edits = 1 + int(rng.bounded(6));
    for (int e = 0; e < edits; ++e) {
        const int at = doc.isEmpty() ? 0 : int(rng.bounded(doc.size() + 1));
        switch (rng.bounded(6)) {
        case 0: // flip a byte
            if (!doc.isEmpty())
                doc[qMin(at, doc.size() - 1)] = char(rng.bounded(256));
            break;
        case 1: // insert a fragment
            doc.insert(at, fragments[rng.bounded(int(sizeof fragments / sizeof *fragments))]);
            break;
        case 2: // delete a range
            doc.remove(at, int(rng.bounded(64)));
            break;
        case 3: // duplicate a range
            doc.insert(at, doc.mid(at, int(rng.bounded(200))));
            break;
        case 4: // truncate
            doc.truncate(at);
            break;
        default: { // random bytes
            QByteArray noise(int(rng.bounded(16)), '\0');
            for (char &c : noise)
                c = char(rng.bounded(256));
            doc.insert(at, noise);
        }
        }
    }
    return doc;
}

bool sane(const QList<trainrow> &rows)
{
    for (const trainrow &r : rows)
        if (!std::isfinite(r.speed) || !std::isfinite(r.inclination) || r.seconds() < 0 || r.seconds() >= 86400)
            return false;
    return true;
}

// Every target one the machines take.
bool possible(const QList<trainrow> &rows)
{
    for (const trainrow &r : rows)
        if (!requestlimits::speedPossible(r.speed) || !requestlimits::inclinePossible(r.inclination))
            return false;
    return true;
}

bool sane(const QList<gpx_altitude_point_for_treadmill> &segments, int points)
{
    if (segments.size() != (points > 0 ? (points - 1) / 60 : 0))
        return false;
    for (const gpx_altitude_point_for_treadmill &s : segments)
        if (s.seconds != 60 || !std::isfinite(s.speed) || !std::isfinite(s.inclination) || s.speed < 0)
            return false;
    return true;
}
} // namespace

class tst_trainingfuzz : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray program;
    QByteArray track;
    QList<trainrow> programRows;
    QList<gpx_point> trackPoints;
    quint32 seed = 20210302;
    int iterations = 1500;

    QString file(const QString &name, const QByteArray &content)
    {
        const QString f = dir.filePath(name);
        return writeFile(f, content) ? f : QString();
    }

    static QList<gpx_point> pointsOf(const QString &f)
    {
        gpx g;
        g.open(f);
        return g.points;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        if (qEnvironmentVariableIsSet("KESTRUN_FUZZ_SEED"))
            seed = quint32(qEnvironmentVariableIntValue("KESTRUN_FUZZ_SEED"));
        if (qEnvironmentVariableIsSet("KESTRUN_FUZZ_ITERATIONS"))
            iterations = qEnvironmentVariableIntValue("KESTRUN_FUZZ_ITERATIONS");
        qInfo("seed %u, %d documents per reader", seed, iterations);

        QStringList rows;
        for (int i = 0; i < 25; ++i)
            rows << QStringLiteral("%1/%2/%3/%4").arg(30 + i * 7).arg(6 + i * 0.25).arg(i % 5).arg(i % 3 ? 1 : 0);
        trainprogram p(rowsFrom(rows.join(QLatin1Char(';'))), nullptr);
        const QString f = dir.filePath(QStringLiteral("base.xml"));
        p.save(f);
        program = readFile(f);
        programRows = trainprogram::loadRows(f);
        QCOMPARE(programRows.size(), 25);

        track = gpxDocument(straightTrack(130, 10, 0.1));
        trackPoints = pointsOf(file(QStringLiteral("base.gpx"), track));
        QCOMPARE(trackPoints.size(), 130);
    }

    // Every prefix of a good file gives a prefix of its rows, growing with the prefix.
    void truncatedProgram()
    {
        const QString f = dir.filePath(QStringLiteral("cut.xml"));
        int previous = 0;
        for (int k = 0; k <= program.size(); ++k) {
            QVERIFY(writeFile(f, program.left(k)));
            const QList<trainrow> rows = trainprogram::loadRows(f);
            QVERIFY2(rows.size() >= previous, qPrintable(QString::number(k)));
            QVERIFY(rows.size() <= programRows.size());
            QCOMPARE(describe(rows), describe(programRows.mid(0, rows.size())));
            previous = rows.size();
        }
        QCOMPARE(previous, programRows.size());
    }

    void truncatedTrack()
    {
        const QString f = dir.filePath(QStringLiteral("cut.gpx"));
        int previous = 0;
        for (int k = 0; k <= track.size(); k += 3) {
            QVERIFY(writeFile(f, track.left(k)));
            gpx g;
            const QList<gpx_altitude_point_for_treadmill> segments = g.open(f);
            QVERIFY2(g.points.size() >= previous, qPrintable(QString::number(k)));
            QVERIFY(g.points.size() <= trackPoints.size());
            for (int i = 0; i < g.points.size(); ++i)
                QCOMPARE(g.points.at(i).coordinate, trackPoints.at(i).coordinate);
            QVERIFY(sane(segments, g.points.size()));
            previous = g.points.size();
        }
    }

    // Mutated documents of both kinds go to both readers, and the rows run on the scheduler.
    void mutated()
    {
        machinerig rig;
        QVERIFY(rig.waitForDriver());
        testtreadmill *t = rig.treadmillDriver();
        QVERIFY(t);
        t->speed = 5;
        // The scheduler's lines, thousands of them, stay out of the test output.
        logcapture log;
        QRandomGenerator rng(seed);
        const QString xml = dir.filePath(QStringLiteral("fuzz.xml"));
        const QString gpxFile = dir.filePath(QStringLiteral("fuzz.gpx"));
        int withRows = 0;
        int withPoints = 0;
        for (int i = 0; i < iterations; ++i) {
            const QByteArray doc = mutate(i % 2 ? program : track, rng);
            QVERIFY(writeFile(xml, doc));
            QVERIFY(writeFile(gpxFile, doc));

            // Loaded, or refused with a reason; what loads is a program the machine can run.
            QString error;
            std::unique_ptr<trainprogram> p(trainprogram::open(xml, rig.manager.get(), &error));
            QCOMPARE(bool(p), error.isEmpty());
            if (p) {
                QVERIFY2(sane(p->rows) && possible(p->rows), qPrintable(QString::number(i)));
                // A row needs a start tag of its own.
                QVERIFY(p->rows.size() <= doc.count('<'));
                withRows += p->rows.isEmpty() ? 0 : 1;
                p->timer.stop();
                p->trainProgramSignals();
                p->restart();
                for (int tick = 0; tick < 8; ++tick)
                    p->scheduler();
                (void)p->duration();
                (void)p->totalDistance();
            }

            gpx g;
            const QList<gpx_altitude_point_for_treadmill> segments = g.open(gpxFile);
            QVERIFY(g.points.size() <= doc.count("trkpt"));
            QVERIFY2(sane(segments, g.points.size()), qPrintable(QString::number(i)));
            withPoints += g.points.isEmpty() ? 0 : 1;
            std::unique_ptr<trainprogram> q(trainprogram::open(gpxFile, nullptr, &error));
            QCOMPARE(bool(q), error.isEmpty());
            if (q) {
                QCOMPARE(q->rows.size(), segments.size());
                QVERIFY(possible(q->rows));
            }
            log.clear();
        }
        // The mutations leave most documents partly readable, so the readers' good paths run too.
        QVERIFY(withRows > iterations / 8);
        QVERIFY(withPoints > iterations / 8);
    }

    void randomBytes()
    {
        QRandomGenerator rng(seed ^ 0x5a5a5a5au);
        const QString xml = dir.filePath(QStringLiteral("noise.xml"));
        const QString gpxFile = dir.filePath(QStringLiteral("noise.gpx"));
        for (int i = 0; i < iterations / 2; ++i) {
            QByteArray doc(int(rng.bounded(2048)), '\0');
            for (char &c : doc)
                c = char(rng.bounded(256));
            if (i % 3 == 0)
                doc.prepend("<?xml version=\"1.0\"?><rows>");
            QVERIFY(writeFile(xml, doc));
            QVERIFY(writeFile(gpxFile, doc));
            QVERIFY(sane(trainprogram::loadRows(xml)));
            gpx g;
            const QList<gpx_altitude_point_for_treadmill> segments = g.open(gpxFile);
            QVERIFY(sane(segments, g.points.size()));
        }
    }

    // Hostile shapes: entities that expand exponentially and very deep nesting.
    void hostileDocuments_data()
    {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<int>("maxRows");
        QByteArray laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE rows [\n<!ENTITY l0 \"<row speed='1' "
                            "duration='00:00:01'/><trkpt lat='1' lon='1'/>\">\n";
        for (int i = 1; i < 10; ++i)
            laughs += "<!ENTITY l" + QByteArray::number(i) + " \"" +
                      QByteArray("&l" + QByteArray::number(i - 1) + ";").repeated(10) + "\">\n";
        laughs += "]>\n<rows>&l9;</rows>\n";
        // Ten to the ninth rows if expanded in full; the reader's expansion limit stops it early.
        QTest::newRow("exponential entities") << laughs << 1000;
        QTest::newRow("deep nesting") << QByteArray("<rows>") + QByteArray("<row speed=\"2\">").repeated(100000)
                                      << 100000;
        QTest::newRow("deep track points")
            << QByteArray("<gpx>") + QByteArray("<trkpt lat=\"1\" lon=\"1\"><ele>").repeated(50000) +
                   QByteArray("5").repeated(1000) + QByteArray("</ele></trkpt>").repeated(50000) + "</gpx>"
            << 50000;
        QTest::newRow("huge attribute") << "<rows><row speed=\"" + QByteArray(4 << 20, '9') + "\"/></rows>" << 1;
    }

    void hostileDocuments()
    {
        QFETCH(QByteArray, doc);
        QFETCH(int, maxRows);
        const QList<trainrow> rows = trainprogram::loadRows(file(QStringLiteral("hostile.xml"), doc));
        QVERIFY(sane(rows));
        QVERIFY(rows.size() <= maxRows);
        gpx g;
        const QList<gpx_altitude_point_for_treadmill> segments = g.open(file(QStringLiteral("hostile.gpx"), doc));
        QVERIFY(sane(segments, g.points.size()));
        QVERIFY(g.points.size() <= 128);
    }
};

QTEST_MAIN(tst_trainingfuzz)
#include "tst_trainingfuzz.moc"
