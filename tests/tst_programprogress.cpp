// Where a training program stands: the row, the time left in it and in the program, the next
// targets and the distance left, as both user interfaces show them.
#include "programprogress.h"
#include "trainprogram.h"

#include <QTest>

#include <cmath>

namespace {
trainrow row(int seconds, double speed, double inclination, bool force = true)
{
    trainrow r;
    r.duration = QTime(0, 0).addSecs(seconds);
    r.speed = speed;
    r.inclination = inclination;
    r.forcespeed = force;
    return r;
}
} // namespace

class tst_programprogress : public QObject
{
    Q_OBJECT
private slots:
    void noProgram()
    {
        const programprogress none = programprogress::of(nullptr);
        QVERIFY(!none.loaded && !none.running);
        trainprogram empty({}, nullptr);
        QVERIFY(!programprogress::of(&empty).loaded);
        QVERIFY(std::isnan(none.targetSpeed()) && std::isnan(none.targetInclination()));
    }

    void standing_data()
    {
        QTest::addColumn<int>("currentRow");
        QTest::addColumn<int>("rowElapsed");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("rowLeft");
        QTest::addColumn<int>("programLeft");
        QTest::addColumn<QString>("next");
        QTest::addColumn<double>("kmLeft");
        // 10 min at 6 km/h, 5 min at 12 km/h and 2 %, 20 min at 9 km/h: 1 + 1 + 3 km.
        QTest::newRow("loaded, not started") << 0 << 0 << false << 1 << 600 << 2100 << "12 km/h, 2 %" << 5.0;
        QTest::newRow("a minute in") << 0 << 60 << true << 1 << 540 << 2040 << "12 km/h, 2 %" << 4.9;
        QTest::newRow("second row") << 1 << 150 << true << 2 << 150 << 1350 << "9 km/h, 0 %" << 3.5;
        QTest::newRow("last row") << 2 << 600 << true << 3 << 600 << 600 << "" << 1.5;
    }

    void standing()
    {
        QFETCH(int, currentRow);
        QFETCH(int, rowElapsed);
        QFETCH(bool, started);
        trainprogram p({row(600, 6, 0), row(300, 12, 2), row(1200, 9, 0)}, nullptr);
        p.currentRow = uint32_t(currentRow);
        p.rowElapsedSeconds = uint32_t(rowElapsed);
        p.started = started;
        const programprogress s = programprogress::of(&p);
        QVERIFY(s.loaded);
        QCOMPARE(s.running, started);
        QCOMPARE(s.rows, 3);
        QTEST(s.row, "row");
        QTEST(s.rowLeft, "rowLeft");
        QTEST(s.programLeft, "programLeft");
        QTEST(s.hasNext ? programprogress::targets(s.next) : QString(), "next");
        QFETCH(double, kmLeft);
        QCOMPARE(s.distanceLeftKm, kmLeft);
        // The targets of the row it is in, while it runs.
        QCOMPARE(std::isnan(s.targetSpeed()), !started);
        if (started)
            QCOMPARE(s.targetSpeed(), p.rows.at(currentRow).speed);
    }

    void ended()
    {
        trainprogram p({row(60, 8, 1), row(60, 10, 2)}, nullptr);
        p.currentRow = 1;
        p.rowElapsedSeconds = 60;
        p.ended = true;
        const programprogress s = programprogress::of(&p);
        QVERIFY(s.ended && !s.running && !s.hasNext);
        QCOMPARE(s.rowLeft, 0);
        QCOMPARE(s.programLeft, 0);
        QCOMPARE(s.distanceLeftKm, 0.0);
        QVERIFY(std::isnan(s.targetSpeed()));
    }

    // A row that leaves the speed alone: no distance can be told, and no speed is asked.
    void rowWithoutSpeed()
    {
        trainprogram p({row(60, 8, 1), row(60, 0, 3, false)}, nullptr);
        p.started = true;
        const programprogress s = programprogress::of(&p);
        QCOMPARE(s.distanceLeftKm, -1.0);
        QCOMPARE(programprogress::targets(s.next), QString("3 %"));
        p.currentRow = 1;
        QVERIFY(std::isnan(programprogress::of(&p).targetSpeed()));
        QCOMPARE(programprogress::of(&p).targetInclination(), 3.0);
    }

    // As the scheduler runs it: a row of no length after the first ends the program there, and a
    // first row of no length never ends.
    void rowsOfNoLength()
    {
        trainprogram p({row(60, 8, 1), row(120, 9, 1), row(0, 10, 0), row(600, 12, 0)}, nullptr);
        const programprogress s = programprogress::of(&p);
        QCOMPARE(s.rows, 2);
        QCOMPARE(s.programLeft, 180);
        trainprogram endless({row(0, 8, 1), row(60, 9, 1)}, nullptr);
        QCOMPARE(programprogress::of(&endless).rowLeft, -1);
        QCOMPARE(programprogress::clock(programprogress::of(&endless).programLeft), QString("--"));
    }

    void clockAndTargets()
    {
        QCOMPARE(programprogress::clock(0), QString("0:00"));
        QCOMPARE(programprogress::clock(125), QString("2:05"));
        QCOMPARE(programprogress::clock(3725), QString("1:02:05"));
        QCOMPARE(programprogress::clock(90000), QString("25:00:00"));
        QCOMPARE(programprogress::targets(row(60, 10, 2.5)), QString("10 km/h, 2.5 %"));
        QCOMPARE(programprogress::targets(row(60, 10, 2.5), 0.621371), QString("6.2 mi/h, 2.5 %"));
    }
};

QTEST_APPLESS_MAIN(tst_programprogress)
#include "tst_programprogress.moc"
