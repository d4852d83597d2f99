// The charts dialog: the whole session against its minutes, one axis per unit, the pace as a
// pace, the program's targets under the values, the series chosen by the buttons and the point
// labels.
#include "airscope.h"
#include "bluetooth.h"
#include "charts.h"
#include "mainwindow.h"
#include "widgetwarnings.h"

#include <QCategoryAxis>
#include <QChart>
#include <QCheckBox>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QValueAxis>

#include <cmath>
#include <functional>

using namespace QtCharts;

class tst_charts : public QObject
{
    Q_OBJECT

    airscope air;
    bluetooth *manager = nullptr;
    MainWindow *window = nullptr;
    widgetwarnings *warnings = nullptr;

    static constexpr qint64 startMs = 1700000000000;

    // Samples one second apart from startMs on, as the window's clock would stamp them; sample k
    // is what make(k) says.
    void record(int count, const std::function<SessionLine(int)> &make)
    {
        for (int k = 0; k < count; ++k) {
            SessionLine s = make(k);
            s.timeMs = startMs + qint64(k) * 1000;
            window->session.append(s);
        }
    }

    // Sample k carries k in every field, so a point shows which sample it came from.
    void record(int count)
    {
        record(count, [](int k) {
            return SessionLine(k, k % 20, k * 0.01, uint16_t(k), int8_t(k % 30), uint8_t(k), 300 + k, 0);
        });
    }

    static QList<QLineSeries *> all(charts &c)
    {
        return {c.speedSeries, c.inclinationSeries, c.heartSeries, c.wattSeries, c.resistanceSeries, c.paceSeries};
    }
    static QPushButton *button(charts &c, const char *name)
    {
        return c.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    static QStringList attachedNames(charts &c)
    {
        QStringList names;
        for (QAbstractSeries *s : c.chart->series())
            names << s->name();
        return names;
    }
    // The one axis of the series that is not the time axis.
    static QAbstractAxis *valueAxis(charts &c, QAbstractSeries *s)
    {
        QAbstractAxis *found = nullptr;
        for (QAbstractAxis *a : s->attachedAxes())
            if (a != c.timeAxis)
                found = a;
        return found;
    }

private slots:
    void init()
    {
        // Made before everything else, so warnings printed while the manager and the window are
        // built are collected too.
        warnings = new widgetwarnings;
        air.renew();
        manager = new bluetooth(false, QString());
        window = new MainWindow(manager);
    }

    void cleanup()
    {
        // The reverse of init(): the window was given the manager's pointer, so it goes first, and
        // the air outlives both.
        delete window;
        window = nullptr;
        delete manager;
        manager = nullptr;
        air.reset();
        // The messages are copied before their collector is deleted. The check comes last because
        // a failing QVERIFY2 returns at once and would skip the deletes.
        const QStringList printed = warnings->messages();
        delete warnings;
        warnings = nullptr;
        QVERIFY2(printed.isEmpty(), qPrintable(printed.join(QLatin1Char('\n'))));
    }

    void theForm()
    {
        charts c(window);
        QCOMPARE(c.windowTitle(), QString("Charts"));
        QCOMPARE(c.parent(), window);
        // No bigger than the screen it opens on.
        const QSize room = c.screen()->availableGeometry().size();
        QVERIFY2(c.width() <= room.width() && c.height() <= room.height(),
                 qPrintable(QString("%1 x %2").arg(c.width()).arg(c.height())));
        for (const char *name : {"speed", "inclination", "watt", "heart", "pace"})
            QVERIFY2(button(c, name)->isChecked(), name);
        QVERIFY(!button(c, "resistance")->isChecked());
        QVERIFY(!c.findChild<QCheckBox *>(QStringLiteral("valueOnChart"))->isChecked());
        QVERIFY(c.findChild<QWidget *>(QStringLiteral("widget"))->isHidden());
        QCOMPARE(c.chart->legend()->alignment(), Qt::AlignBottom);
        QCOMPARE(button(c, "resistance")->iconSize(), QSize(32, 32));

        const QStringList names = {"Speed (km/h)", "Inclination (%)",  "Heart (bpm)",
                                   "Watt (W)",     "Resistance (lvl)", "Pace (min/km)"};
        const QStringList formats = {"@yPoint km/h", "@yPoint%",    "@yPoint bpm",
                                     "@yPoint W",    "@yPoint lvl", "@yPoint min/km"};
        const QList<QLineSeries *> series = all(c);
        for (int i = 0; i < series.size(); ++i) {
            QCOMPARE(series[i]->name(), names[i]);
            QCOMPARE(series[i]->pointLabelsFormat(), formats[i]);
            QVERIFY(!series[i]->pointLabelsVisible());
            QCOMPARE(series[i]->pointLabelsColor(), QColor(Qt::black));
        }
        QVERIFY(c.chart->series().isEmpty());
        QCOMPARE(c.timeAxis->titleText(), QString("Time (min)"));
    }

    // A ride above 255 W draws its watts, not their low 8 bits.
    void fullPower()
    {
        record(3, [](int k) {
            return SessionLine(30, 0, 1, uint16_t(QList<int>({120, 300, 3000}).at(k)), 5, 140, 0, 0);
        });
        charts c(window);
        c.update();
        QCOMPARE(c.wattSeries->count(), 3);
        QCOMPARE(c.wattSeries->at(1).y(), 300.0);
        QCOMPARE(c.wattSeries->at(2).y(), 3000.0);
        QVERIFY(c.wattAxis->max() >= 3000);
    }

    // Two hours, one sample a second: the chart holds all of it, from its first minute on, in a
    // bounded number of points; the first minutes show what they were.
    void theWholeWorkout()
    {
        const int seconds = 2 * 3600;
        record(seconds, [](int k) {
            // 8 km/h for the first ten minutes, 12 after; the heart rate climbs a beat a minute.
            return SessionLine(k < 600 ? 8 : 12, 1, k / 3600.0 * 10, 150, 0, uint8_t(100 + k / 60), 0, 0);
        });
        charts c(window);
        c.update();

        const int points = c.speedSeries->count();
        QVERIFY2(points > 600 && points <= sessionhistory::recentLimit + sessionhistory::summaryLimit + 1,
                 qPrintable(QString::number(points)));
        // The first point is a summary of the first seconds, drawn in the first minute.
        const QPointF first = c.speedSeries->at(0);
        QVERIFY2(first.x() >= 0 && first.x() < 1, qPrintable(QString::number(first.x())));
        QCOMPARE(first.y(), 8.0);
        QCOMPARE(c.heartSeries->at(0).y(), 100.0);
        // The last is the last second, as it was.
        const QPointF last = c.speedSeries->at(points - 1);
        QCOMPARE(last.x(), (seconds - 1) / 60.0);
        QCOMPARE(last.y(), 12.0);
        QCOMPARE(c.heartSeries->at(points - 1).y(), double(100 + (seconds - 1) / 60));
        // Whenever a point is, it shows that moment's speed.
        for (int i = 0; i < points; ++i) {
            const QPointF p = c.speedSeries->at(i);
            if (p.x() < 9.5)
                QCOMPARE(p.y(), 8.0);
            else if (p.x() > 10.5)
                QCOMPARE(p.y(), 12.0);
        }
        QCOMPARE(c.timeAxis->min(), 0.0);
        QVERIFY(c.timeAxis->max() >= 120);
    }

    // Every value on an axis of its own unit; the pace in minutes a km on a reversed axis, so the
    // faster pace is drawn higher.
    void oneAxisPerUnit()
    {
        record(60, [](int k) {
            const double speed = k < 30 ? 10 : 12;
            return SessionLine(speed, 2, 0, 200, 0, 140, SessionLine::paceSeconds(speed), 0);
        });
        charts c(window);
        button(c, "resistance")->click();
        c.update();

        QSet<QAbstractAxis *> axes;
        for (QLineSeries *s : all(c)) {
            QVERIFY2(c.chart->series().contains(s), qPrintable(s->name()));
            QCOMPARE(s->attachedAxes().size(), 2);
            QVERIFY(s->attachedAxes().contains(c.timeAxis));
            axes.insert(valueAxis(c, s));
        }
        QCOMPARE(axes.size(), 6);
        QCOMPARE(valueAxis(c, c.speedSeries)->titleText(), QString("Speed (km/h)"));
        QCOMPARE(valueAxis(c, c.inclinationSeries)->titleText(), QString("Inclination (%)"));
        QCOMPARE(valueAxis(c, c.heartSeries)->titleText(), QString("Heart (bpm)"));
        QCOMPARE(valueAxis(c, c.wattSeries)->titleText(), QString("Power (W)"));
        QCOMPARE(valueAxis(c, c.resistanceSeries)->titleText(), QString("Resistance (level)"));
        QCOMPARE(valueAxis(c, c.paceSeries)->titleText(), QString("Pace (min/km)"));

        // 10 km/h is 6:00 a km, 12 km/h 5:00.
        QCOMPARE(c.paceSeries->at(0).y(), 6.0);
        QCOMPARE(c.paceSeries->at(59).y(), 5.0);
        QVERIFY(c.paceAxis->isReverse());
        const QStringList labels = c.paceAxis->categoriesLabels();
        QVERIFY2(labels.contains("5:00") && labels.contains("6:00"), qPrintable(labels.join(' ')));
        c.resize(800, 600);
        c.grab();
        const QPointF slow = c.chart->mapToPosition(c.paceSeries->at(0), c.paceSeries);
        const QPointF fast = c.chart->mapToPosition(c.paceSeries->at(59), c.paceSeries);
        QVERIFY2(fast.y() < slow.y(), qPrintable(QString("5:00 at %1, 6:00 at %2").arg(fast.y()).arg(slow.y())));
        // The heart rate's axis is not the speed's: 140 bpm is no 140 km/h.
        QVERIFY(c.speedAxis->max() < 20);
        QVERIFY(c.heartAxis->max() >= 140);
    }

    // Standing still there is no pace: no point, rather than a pace of 0 drawn as the fastest.
    void noPaceWhileStanding()
    {
        record(10, [](int k) {
            const double speed = k < 5 ? 0 : 10;
            return SessionLine(speed, 0, 0, 0, 0, 0, SessionLine::paceSeconds(speed), 0);
        });
        charts c(window);
        c.update();
        QCOMPARE(c.paceSeries->count(), 5);
        QCOMPARE(c.paceSeries->at(0), QPointF(5 / 60.0, 6.0));
    }

    // The targets of a program that ran twice: two stretches under the speed and the inclination,
    // in the values' colours and on their axes, and no line where no program ran.
    void programTargetsUnderTheValues()
    {
        record(300, [](int k) {
            SessionLine s(9.5, 1.5, 0, 100, 0, 120, SessionLine::paceSeconds(9.5), 0);
            if ((k >= 60 && k < 120) || k >= 200) {
                s.targetSpeed = k < 120 ? 10 : 11;
                s.targetInclination = 2;
            }
            return s;
        });
        charts c(window);
        c.show();
        QVERIFY(QTest::qWaitForWindowExposed(&c));
        c.update();
        QCOMPARE(c.speedTargets.size(), 2);
        QCOMPARE(c.inclinationTargets.size(), 2);
        const QList<QAbstractSeries *> attached = c.chart->series();
        for (QList<QLineSeries *> targets : {c.speedTargets, c.inclinationTargets}) {
            QLineSeries *actual = targets == c.speedTargets ? c.speedSeries : c.inclinationSeries;
            for (QLineSeries *t : targets) {
                QVERIFY(attached.contains(t));
                // Drawn first, so the value runs over it, on the value's own axis.
                QVERIFY(attached.indexOf(t) < attached.indexOf(actual));
                QCOMPARE(valueAxis(c, t), valueAxis(c, actual));
            }
            // In the legend only as the values they go with.
            QTRY_VERIFY(c.chart->legend()->markers(actual).value(0)->isVisible());
            for (QLineSeries *t : targets)
                QVERIFY(!c.chart->legend()->markers(t).value(0)->isVisible());
        }
        QCOMPARE(c.speedTargets.at(0)->name(), QString("Speed target (km/h)"));
        QCOMPARE(c.speedTargets.at(0)->count(), 60);
        QCOMPARE(c.speedTargets.at(0)->at(0), QPointF(1.0, 10.0));
        QCOMPARE(c.speedTargets.at(1)->count(), 100);
        QCOMPARE(c.speedTargets.at(1)->at(0), QPointF(200 / 60.0, 11.0));
        QCOMPARE(c.inclinationTargets.at(1)->at(99).y(), 2.0);

        // Without the speed, its targets go too.
        button(c, "speed")->click();
        c.update();
        for (QLineSeries *t : c.speedTargets)
            QVERIFY(!c.chart->series().contains(t));
        QVERIFY(c.chart->series().contains(c.inclinationTargets.at(0)));
    }

    void buttonsChooseTheSeries()
    {
        record(12);
        charts c(window);
        c.update();
        QCOMPARE(attachedNames(c),
                 QStringList({"Speed (km/h)", "Inclination (%)", "Pace (min/km)", "Heart (bpm)", "Watt (W)"}));
        QVERIFY(!c.chart->axes().contains(c.resistanceAxis));

        QTest::mouseClick(button(c, "resistance"), Qt::LeftButton);
        c.update();
        QVERIFY(c.chart->series().contains(c.resistanceSeries));
        QVERIFY(c.chart->axes().contains(c.resistanceAxis));
        QCOMPARE(c.resistanceSeries->count(), 12);
        QCOMPARE(c.resistanceSeries->at(11), QPointF(11 / 60.0, 11));

        // An unchecked series leaves the chart with its axis.
        QTest::mouseClick(button(c, "speed"), Qt::LeftButton);
        c.update();
        QVERIFY(!c.chart->series().contains(c.speedSeries));
        QVERIFY(!c.chart->axes().contains(c.speedAxis));
        QCOMPARE(c.heartSeries->count(), 12);

        // Checked again, it comes back with every sample.
        QTest::mouseClick(button(c, "speed"), Qt::LeftButton);
        record(1);
        c.update();
        QCOMPARE(c.speedSeries->count(), 13);
        QCOMPARE(c.chart->series().count(c.speedSeries), 1);
        QCOMPARE(c.chart->series().size(), 6);
        QVERIFY(c.chart->axes().contains(c.speedAxis));

        // Every refresh rebuilds from scratch: nothing is appended twice.
        c.update();
        QCOMPARE(c.speedSeries->count(), 13);
    }

    void flatHeartLineWithoutASensor()
    {
        record(5, [](int) { return SessionLine(10, 0, 0, 0, 0, 0, 360, 0); });
        charts c(window);
        c.update();
        QCOMPARE(c.heartSeries->count(), 5);
        for (int k = 0; k < 5; ++k)
            QCOMPARE(c.heartSeries->at(k).y(), 0.0);
    }

    void labelsOnEverySeries()
    {
        record(3);
        charts c(window);
        c.update();
        auto *values = c.findChild<QCheckBox *>(QStringLiteral("valueOnChart"));
        // No update() follows: the box itself must switch the labels on all six series.
        values->setChecked(true);
        // Also the series the chart does not hold at the moment.
        for (QLineSeries *s : all(c))
            QVERIFY2(s->pointLabelsVisible(), qPrintable(s->name()));
        QVERIFY(!c.chart->series().contains(c.resistanceSeries));

        // The labels are drawn: the same chart looks different with and without them.
        c.resize(640, 480);
        // Both images are taken at one fixed size with no refresh in between, so only the labels
        // can make them differ.
        const QImage with = c.grab().toImage();
        values->setChecked(false);
        const QImage without = c.grab().toImage();
        QCOMPARE(with.size(), without.size());
        QVERIFY(with != without);

        values->setChecked(false);
        for (QLineSeries *s : all(c))
            QVERIFY(!s->pointLabelsVisible());
    }
};

// QTEST_MAIN supplies the application object and runs the test slots. The moc file has to be
// included because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(tst_charts)
#include "tst_charts.moc"
