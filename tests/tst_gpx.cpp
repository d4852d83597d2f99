// GPX import: which points are read, the one-minute cutting, and the rows a track becomes.
#include "gpx.h"
#include "peakmemory.h"
#include "trackfile.h"
#include "trainprogram.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

class tst_gpx : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Returns an empty string when the file could not be written. A caller that does not check
    // then opens an empty path and fails on its counts instead.
    QString write(const QString &name, const QByteArray &content)
    {
        const QString file = dir.filePath(name);
        if (!writeFile(file, content))
            return QString();
        return file;
    }

private slots:
    // A failure here makes Qt Test skip the test functions, none of which could write its input.
    void initTestCase() { QVERIFY(dir.isValid()); }

    // A segment spans 60 steps and shares its end point with the next, so n points give (n - 1) /
    // 60 segments, rounded down. 120 points give 119 / 60 = 1, and the 121st closes the second
    // minute.
    void segmentCount_data()
    {
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("segments");
        QTest::newRow("empty track") << 0 << 0;
        QTest::newRow("one point") << 1 << 0;
        QTest::newRow("60 points") << 60 << 0;
        QTest::newRow("61 points") << 61 << 1;
        QTest::newRow("120 points") << 120 << 1;
        QTest::newRow("121 points") << 121 << 2;
        QTest::newRow("179 points") << 179 << 2;
        QTest::newRow("181 points") << 181 << 3;
    }

    void segmentCount()
    {
        QFETCH(int, points);
        QFETCH(int, segments);
        const QString file = write(QStringLiteral("count.gpx"), gpxDocument(straightTrack(points)));
        gpx track;
        const QList<gpx_altitude_point_for_treadmill> s = track.open(file);
        QCOMPARE(track.points.size(), points);
        QCOMPARE(s.size(), segments);
        for (const gpx_altitude_point_for_treadmill &p : s) {
            // The length is unsigned, hence 60u. Speed is derived from coordinates and needs a
            // tolerance, while the slope of a level track is exactly 0.
            QCOMPARE(p.seconds, 60u);
            QVERIFY(qAbs(p.speed - 12.0f) < 1e-3f);
            QCOMPARE(p.inclination, 0.0f);
        }
    }

    // The third argument of straightTrack is the rise per point: 60 steps of 10/60 m make the 10
    // m, and 10 / 200 is the 5 %.
    void climbOfTenMetresOverTwoHundred()
    {
        // 200 m in the minute between points 0 and 60, 10 m higher: 12 km/h and 5 %.
        const QString file = write(QStringLiteral("climb.gpx"), gpxDocument(straightTrack(61, 12, 10.0 / 60)));
        gpx track;
        const QList<gpx_altitude_point_for_treadmill> s = track.open(file);
        QCOMPARE(s.size(), 1);
        QVERIFY2(qAbs(s.at(0).speed - 12.0f) < 1e-3f, qPrintable(QString::number(s.at(0).speed)));
        QVERIFY2(qAbs(s.at(0).inclination - 5.0f) < 1e-3f, qPrintable(QString::number(s.at(0).inclination)));
        QVERIFY(qAbs(track.points.at(60).coordinate.distanceTo(track.points.at(0).coordinate) - 200) < 1e-3);

        // The rows a user interface makes of it: one minute, imposed speed.
        std::unique_ptr<trainprogram> p(trainprogram::open(file, nullptr));
        QVERIFY(p);
        QCOMPARE(p->rows.size(), 1);
        QCOMPARE(p->rows.at(0).duration, QTime(0, 1, 0));
        QVERIFY(p->rows.at(0).forcespeed);
        // Exact comparison is right here: the row's double is the segment's float widened, with no
        // further arithmetic in between.
        QCOMPARE(p->rows.at(0).speed, double(s.at(0).speed));
        QCOMPARE(p->rows.at(0).inclination, double(s.at(0).inclination));
        // The total is in kilometres: one minute at 12 km/h is 12 / 60 = 0.2.
        QVERIFY(qAbs(p->totalDistance() - 0.2) < 1e-5);
    }

    // Points 0 to 59 lie at longitude 0 and the rest at 0.001, about 111 m away. The first minute
    // therefore runs at about 6.7 km/h. Of the 150 points, 121 to 149 fill no third minute.
    void segmentsUseOnlyTheEnds()
    {
        // Up and down between the ends of a minute: only the ends count; later points are dropped.
        const QList<trackpoint> pts = trackOf(150, [](int i) {
            trackpoint p;
            p.lat = QStringLiteral("0");
            p.lon = QString::number(i < 60 ? 0.0 : 0.001, 'g', 12);
            // Point 0 is at 10 m and point 60 at 50 m, a climb of 40 m, while the points between
            // swing from 0 to 600 m. Point 120 is at 100 m, so the second minute climbs 50 m
            // without moving.
            p.ele = QString::number(i == 60 ? 50 : (i % 7) * 100 + (i == 0 ? 10 : 0));
            return p;
        });
        const QString file = write(QStringLiteral("ends.gpx"), gpxDocument(pts));
        gpx track;
        const QList<gpx_altitude_point_for_treadmill> s = track.open(file);
        QCOMPARE(s.size(), 2);
        // The expected length comes from QGeoCoordinate too, so the test does not depend on the
        // earth radius it uses.
        const double d = QGeoCoordinate(0, 0.001).distanceTo(QGeoCoordinate(0, 0));
        QVERIFY(qAbs(s.at(0).speed - float(d / 1000 * 60)) < 1e-3f);
        QVERIFY(qAbs(s.at(0).inclination - float(40 / d * 100)) < 1e-3f);
        // Points 60 and 120 are at the same place: no distance, no slope, whatever the climb.
        QCOMPARE(s.at(1).speed, 0.0f);
        QCOMPARE(s.at(1).inclination, 0.0f);
    }

    // The track rises 60 m in each minute without moving, so a slope taken as climb over distance
    // would divide by zero. Both minutes must still come out as rows, with zeros in them.
    void coincidentEnds()
    {
        const QList<trackpoint> pts = trackOf(121, [](int i) {
            trackpoint p;
            p.lat = QStringLiteral("45.5");
            p.lon = QStringLiteral("6.25");
            p.ele = QString::number(1000 + i);
            return p;
        });
        const QString file = write(QStringLiteral("still.gpx"), gpxDocument(pts));
        std::unique_ptr<trainprogram> p(trainprogram::open(file, nullptr));
        QCOMPARE(describe(p->rows), QStringLiteral("60/0/0/1;60/0/0/1"));
    }

    // Point 60 has latitude 95, beyond the limit of 90, and QGeoCoordinate gives distance 0 when
    // either end is invalid. The altitude 1e60 does not fit a float and is expected to read as 0.
    void unreadableCoordinates()
    {
        // A latitude out of range makes the coordinate invalid: distance 0, so slope 0 as well.
        const QList<trackpoint> pts = trackOf(61, [](int i) {
            trackpoint p;
            p.lat = i == 60 ? QStringLiteral("95") : QStringLiteral("nan");
            p.lon = QStringLiteral("abc");
            p.ele = i == 60 ? QStringLiteral("inf") : QStringLiteral("1e60");
            return p;
        });
        const QString file = write(QStringLiteral("bad.gpx"), gpxDocument(pts));
        gpx track;
        const QList<gpx_altitude_point_for_treadmill> s = track.open(file);
        QCOMPARE(s.size(), 1);
        QCOMPARE(s.at(0).speed, 0.0f);
        QCOMPARE(s.at(0).inclination, 0.0f);
        // "nan" and "abc" read as 0, so point 0 is a valid coordinate at 0/0.
        QVERIFY(track.points.at(0).coordinate.isValid());
        QCOMPARE(track.points.at(0).coordinate.altitude(), 0.0);
        QVERIFY(!track.points.at(60).coordinate.isValid());
    }

    // The four points cover, in turn, decoy and repeated children, missing attributes and
    // children, text that is no number or date, and blanks around numbers.
    void pointFields()
    {
        const QByteArray doc =
            "<?xml version=\"1.0\"?>\n<gpx><trk><trkseg>\n"
            "<trkpt lat=\"45.123456789\" "
            "lon=\"-6.5\"><extensions><ele>999</ele><time>2000-01-01T00:00:00Z</time></extensions>"
            "<ele>12.5</ele><ele>13</ele><time>2021-03-02T14:05:09Z</time><time>1999-01-01T00:00:00Z</time></trkpt>\n"
            "<trkpt lon=\"7\"/>\n"
            "<trkpt lat=\"1\" lon=\"2\"><ele>high</ele><time>yesterday</time></trkpt>\n"
            "<trkpt lat=\" 3 \" lon=\"4\"><ele> 20 </ele></trkpt>\n"
            "</trkseg></trk></gpx>\n";
        const QString file = write(QStringLiteral("fields.gpx"), doc);
        gpx track;
        track.open(file);
        QCOMPARE(track.points.size(), 4);
        const gpx_point &a = track.points.at(0);
        // Coordinates go through single precision, as read.
        QCOMPARE(a.coordinate.latitude(), double(45.123456789f));
        // -6.5 is exact in single precision, so unlike the latitude it needs no cast to float in
        // the comparison.
        QCOMPARE(a.coordinate.longitude(), -6.5);
        // The first ele and time that are children of the point, not those deeper inside it.
        QCOMPARE(a.coordinate.altitude(), 12.5);
        QCOMPARE(a.time, QDateTime(QDate(2021, 3, 2), QTime(14, 5, 9), Qt::UTC));
        // A missing latitude or altitude reads as 0 and does not drop the point; a missing time
        // stays invalid.
        const gpx_point &b = track.points.at(1);
        QCOMPARE(b.coordinate.latitude(), 0.0);
        QCOMPARE(b.coordinate.longitude(), 7.0);
        QCOMPARE(b.coordinate.altitude(), 0.0);
        QVERIFY(!b.time.isValid());
        // Text that cannot be read ends the same way as a missing element: altitude 0 and no time.
        QCOMPARE(track.points.at(2).coordinate.altitude(), 0.0);
        QVERIFY(!track.points.at(2).time.isValid());
        QCOMPARE(track.points.at(3).coordinate.latitude(), 3.0);
        QCOMPARE(track.points.at(3).coordinate.altitude(), 20.0);
    }

    // Each kind appears 61 times, so mistaking any one of them for track points would yield a
    // segment. The prefix g is bound to the same namespace as the plain names, which shows that
    // the written name decides and not the namespace.
    void onlyTrackPoints()
    {
        // Route points, way points and prefixed track points are not track points.
        QByteArray doc =
            "<?xml version=\"1.0\"?>\n"
            "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\" xmlns:g=\"http://www.topografix.com/GPX/1/1\">\n";
        for (int i = 0; i < 61; ++i) {
            const QByteArray lon = QByteArray::number(i * 0.0001);
            doc += "<wpt lat=\"0\" lon=\"" + lon + "\"/><rte><rtept lat=\"0\" lon=\"" + lon + "\"/></rte>";
            doc += "<trk><trkseg><g:trkpt lat=\"0\" lon=\"" + lon + "\"><ele>5</ele></g:trkpt></trkseg></trk>\n";
        }
        doc += "</gpx>\n";
        gpx none;
        QCOMPARE(none.open(write(QStringLiteral("prefixed.gpx"), doc)).size(), 0);
        QCOMPARE(none.points.size(), 0);

        // An undeclared prefix is no error either: the plain points after it are still read.
        QByteArray mixed = "<gpx><trk><trkseg><x:trkpt lat=\"1\" lon=\"1\"/>";
        for (const trackpoint &p : straightTrack(61))
            mixed += "<trkpt lat=\"" + p.lat.toUtf8() + "\" lon=\"" + p.lon.toUtf8() + "\"/>";
        mixed += "</trkseg></trk></gpx>";
        gpx some;
        QCOMPARE(some.open(write(QStringLiteral("mixed.gpx"), mixed)).size(), 1);
        // 61 and not 62: the prefixed point is left out while the reading goes on past it.
        QCOMPARE(some.points.size(), 61);
    }

    // The imposed speed shows that the GPX reader took the file. Each name is written just before
    // it is opened, so the test also holds on a file system that ignores case.
    void suffixInAnyCase()
    {
        // The same track under an upper-case or mixed-case suffix is read as under a lower-case one.
        const QByteArray doc = gpxDocument(straightTrack(61, 12, 10.0 / 60));
        for (const QString &name :
             {QStringLiteral("TRACK.GPX"), QStringLiteral("track.Gpx"), QStringLiteral("track.gpx")}) {
            const QString file = write(name, doc);
            QVERIFY(!file.isEmpty());
            std::unique_ptr<trainprogram> p(trainprogram::open(file, nullptr));
            QVERIFY2(p, qPrintable(name));
            QCOMPARE(p->rows.size(), 1);
            QVERIFY(p->rows.first().forcespeed);
        }
    }

    void badFiles_data()
    {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<int>("points");
        const QByteArray full = gpxDocument(straightTrack(181));
        // Each point is on its own line; find where point k starts.
        auto pointStart = [&](int k) {
            int at = -1;
            for (int i = 0; i <= k; ++i)
                at = full.indexOf("<trkpt", at + 1);
            return at;
        };
        QTest::newRow("cut between points") << full.left(pointStart(121)) << 121;
        QTest::newRow("cut inside an altitude") << full.left(full.indexOf("<ele>", pointStart(120)) + 7) << 120;
        QTest::newRow("cut inside a tag") << full.left(pointStart(61) + 10) << 61;
        QTest::newRow("mismatched tag") << full.left(pointStart(61)) + "</trkseg2>" + full.mid(pointStart(61)) << 61;
        QTest::newRow("not XML") << QByteArray("lat=1 lon=2\n") << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("binary") << QByteArray("\x00\x01\xff\xfe<trkpt", 9) << 0;
    }

    void badFiles()
    {
        QFETCH(QByteArray, doc);
        QFETCH(int, points);
        const QString file = write(QStringLiteral("broken.gpx"), doc);
        gpx track;
        const QList<gpx_altitude_point_for_treadmill> s = track.open(file);
        QCOMPARE(track.points.size(), points);
        // One segment per 60 full steps, as in segmentCount, here over the points that survived.
        QCOMPARE(s.size(), points > 0 ? (points - 1) / 60 : 0);
        // The points kept are the ones of the whole file.
        gpx whole;
        whole.open(write(QStringLiteral("whole.gpx"), gpxDocument(straightTrack(181))));
        for (int i = 0; i < track.points.size(); ++i)
            QCOMPARE(track.points.at(i).coordinate, whole.points.at(i).coordinate);
    }

    // Past a limit no real track comes near, the file is refused whole, and the message names the
    // limit; at the limit it is read.
    void limits_data()
    {
        QTest::addColumn<QByteArray>("doc");
        QTest::addColumn<int>("points");
        QTest::addColumn<QString>("error");
        const QByteArray point = "<trkpt lat=\"1\" lon=\"2\"/>";
        const QByteArray full = gpxDocument(straightTrack(61));
        const int at = full.indexOf("<trkpt");
        // gpx, trk and trkseg: the points of gpxDocument are at depth 4.
        const QByteArray start = "<trkpt lat=\"0\" lon=\"0\"/>";
        QTest::newRow("32 levels") << full.left(at) + QByteArray("<x>").repeated(28) + start +
                                          QByteArray("</x>").repeated(28) + full.mid(at)
                                   << 62 << "";
        QTest::newRow("33 levels") << full.left(at) + QByteArray("<x>").repeated(29) + start +
                                          QByteArray("</x>").repeated(29) + full.mid(at)
                                   << 0 << "elements nest deeper than 32 levels, the limit for a GPX track";
        QTest::newRow("a point inside the altitude of a point, 61 deep")
            << "<gpx>" + QByteArray("<trkpt lat=\"1\" lon=\"2\"><ele>").repeated(61) + "1" +
                   QByteArray("</ele></trkpt>").repeated(61) + "</gpx>"
            << 0 << "elements nest deeper than 32 levels, the limit for a GPX track";
        QTest::newRow("200000 points") << "<gpx>" + point.repeated(200000) + "</gpx>" << 200000 << "";
        QTest::newRow("200001 points") << "<gpx>" + point.repeated(200001) + "</gpx>" << 0
                                       << "more than 200000 track points, the limit for a GPX track";
        QByteArray many = "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\"";
        for (int i = 0; i < 62; ++i)
            many += " a" + QByteArray::number(i) + "='1'";
        QTest::newRow("64 attributes") << many + "/></trkseg></trk></gpx>" << 1 << "";
        QTest::newRow("65 attributes") << many + " b='1'/></trkseg></trk></gpx>" << 0
                                       << "an element has more than 64 attributes, the limit for a GPX track";
        QTest::newRow("a long tag") << "<gpx><trkpt lat=\"1\" lon=\"" + QByteArray(70000, '2') + "\"/></gpx>" << 0
                                    << "a tag is longer than 64 kB, the limit for a GPX track";
        // The altitude's text is no tag: a long one reads as no number, the point stays.
        QTest::newRow("a long altitude") << "<gpx><trkpt lat=\"1\" lon=\"2\"><ele>" + QByteArray(70000, '1') +
                                                "</ele></trkpt></gpx>"
                                         << 1 << "";
    }

    void limits()
    {
        QFETCH(QByteArray, doc);
        QFETCH(int, points);
        QFETCH(QString, error);
        const QString file = write(QStringLiteral("limits.gpx"), doc);
        gpx track;
        const QList<gpx_altitude_point_for_treadmill> s = track.open(file);
        QCOMPARE(track.error, error);
        QCOMPARE(track.points.size(), points);
        QCOMPARE(s.size(), points > 0 ? (points - 1) / 60 : 0);
        QString said;
        std::unique_ptr<trainprogram> p(trainprogram::open(file, nullptr, &said));
        QCOMPARE(said, error);
        QCOMPARE(bool(p), error.isEmpty());
    }

    void tooLarge()
    {
        // Refused on its size alone, before a byte is read.
        const QString file = dir.filePath(QStringLiteral("large.gpx"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(gpx::maxBytes + 1));
        f.close();
        gpx track;
        QVERIFY(track.open(file).isEmpty());
        QCOMPARE(track.error, QStringLiteral("the file is larger than 64 MB, the limit for a GPX track"));
    }

    // Points nested in each other's altitudes all took the same text: 61 levels of 10 MB took
    // 1.3 GB. Within the depth limit such a file is read with memory in proportion to its size,
    // and past it refused at once.
    void boundedMemory_data()
    {
        QTest::addColumn<int>("levels");
        QTest::addColumn<QString>("error");
        QTest::newRow("61 levels") << 61 << "elements nest deeper than 32 levels, the limit for a GPX track";
        QTest::newRow("15 levels") << 15 << "";
    }

    void boundedMemory()
    {
        QFETCH(int, levels);
        QFETCH(QString, error);
        const QByteArray doc = "<gpx>" + QByteArray("<trkpt lat=\"1\" lon=\"2\"><ele>").repeated(levels) +
                               QByteArray(10 * 1024 * 1024, '1') + QByteArray("</ele></trkpt>").repeated(levels) +
                               "</gpx>";
        const QString file = write(QStringLiteral("nested.gpx"), doc);
        QVERIFY(!file.isEmpty());
        if (!peakmemory::reset())
            QSKIP("this system does not reset the peak of resident memory");
        const qint64 before = peakmemory::peakKb();
        gpx track;
        track.open(file);
        const qint64 used = peakmemory::peakKb() - before;
        QCOMPARE(track.error, error);
        QCOMPARE(track.points.size(), error.isEmpty() ? levels : 0);
        // Ten megabytes of text are twenty as characters, read once; 1.3 GB before.
        QVERIFY2(used < 100 * 1024, qPrintable(QString::number(used) + " kB"));
    }

    // A directory with a matching name exists but cannot be read as a file, and must end like a
    // missing one. trainprogram::open still returns an object, with no rows, so its caller gets no
    // null pointer.
    void unreadableFiles()
    {
        gpx missing;
        QVERIFY(missing.open(dir.filePath(QStringLiteral("missing.gpx"))).isEmpty());
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder.gpx")));
        gpx folder;
        QVERIFY(folder.open(dir.filePath(QStringLiteral("folder.gpx"))).isEmpty());
        std::unique_ptr<trainprogram> p(trainprogram::open(dir.filePath(QStringLiteral("missing.gpx")), nullptr));
        QVERIFY(p);
        QVERIFY(p->rows.isEmpty());
    }

    // points is not cleared between calls. After the second read, point 60 is the last of the
    // first file and point 120 is number 59 of the second, so the second minute joins the two. A
    // fresh cut needs a fresh gpx object.
    void eachOpenAppends()
    {
        const QString file = write(QStringLiteral("again.gpx"), gpxDocument(straightTrack(61)));
        gpx track;
        QCOMPARE(track.open(file).size(), 1);
        // The second file is cut together with the first: 122 points, two minutes.
        QCOMPARE(track.open(file).size(), 2);
        QCOMPARE(track.points.size(), 122);
    }
};

QTEST_MAIN(tst_gpx)
#include "tst_gpx.moc"
