// The charts dialog: the last 100 samples, the series chosen by the buttons, the attach order and
// the point labels.
#include "airscope.h"
#include "bluetooth.h"
#include "charts.h"
#include "mainwindow.h"
#include "widgetwarnings.h"

#include <QChart>
#include <QCheckBox>
#include <QLineSeries>
#include <QPushButton>
#include <QTest>
#include <QValueAxis>

using namespace QtCharts;

// Fills the session of a real MainWindow by hand and checks what the charts dialog draws from it.
// init() gives each test its own radio, manager and window, and cleanup() takes them down and
// fails the test if a widget warning was printed. The tests append samples, build the dialog on
// the stack and call update(), which attaches the checked series and fills them. Because the
// dialog is a child of the window, it has to be destroyed first, which leaving the test's scope
// ensures.
class tst_charts : public QObject
{
    Q_OBJECT

    airscope air;
    bluetooth *manager = nullptr;
    MainWindow *window = nullptr;
    widgetwarnings *warnings = nullptr;

    // Sample k carries k in every field, so a point shows which sample it came from.
    void record(int count)
    {
        // k starts at 0 on every call, so a second call appends sample 0 again behind the earlier
        // ones. The largest call is 250, so k ends at 249 and still fits uint8_t.
        for (int k = 0; k < count; ++k)
            window->session.append(SessionLine(k, int8_t(k % 20), k * 0.01, uint16_t(k), int8_t(k % 30),
                                               uint8_t(k), 10000 / (300 + k), QTime(8, 0).addSecs(k)));
    }

    // The order matters: theForm() pairs these entries by index with its lists of names and label
    // formats. Resistance is included although its button starts unchecked.
    static QList<QLineSeries *> all(charts &c)
    {
        return {c.speedSeries,  c.inclinationSeries, c.heartSeries,
                c.wattSeries,   c.resistanceSeries,  c.paceSeries};
    }
    static QPushButton *button(charts &c, const char *name)
    {
        return c.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // QChart lists its series in the order they were added, so this list also proves the attach
    // order.
    static QStringList attachedNames(charts &c)
    {
        QStringList names;
        for (QAbstractSeries *s : c.chart->series())
            names << s->name();
        return names;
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

    // A ride above 255 W draws its watts, not their low 8 bits.
    void fullPower()
    {
        // 120 fits in 8 bits and serves as the control. Cut to 8 bits, 300 would show as 44 and
        // 1250 as 226.
        for (int w : {120, 300, 1250})
            window->session.append(SessionLine(30, 0, 1, uint16_t(w), 5, 140, 0, QTime(9, 0)));
        charts c(window);
        c.update();
        QCOMPARE(c.wattSeries->count(), 3);
        QCOMPARE(c.wattSeries->at(1), QPointF(1, 300));
        QCOMPARE(c.wattSeries->at(2), QPointF(2, 1250));
    }

    void theForm()
    {
        charts c(window);
        QCOMPARE(c.windowTitle(), QString("Charts"));
        QCOMPARE(c.size(), QSize(640, 480));
        QCOMPARE(c.parent(), window);
        for (const char *name : {"speed", "inclination", "watt", "heart", "pace"})
            QVERIFY2(button(c, name)->isChecked(), name);
        QVERIFY(!button(c, "resistance")->isChecked());
        QVERIFY(!c.findChild<QCheckBox *>(QStringLiteral("valueOnChart"))->isChecked());
        // isHidden() is asked because the dialog is never shown here: isVisible() would be false
        // for every child, hidden or not.
        QVERIFY(c.findChild<QWidget *>(QStringLiteral("widget"))->isHidden());
        QCOMPARE(c.chart->legend()->alignment(), Qt::AlignBottom);
        QCOMPARE(button(c, "resistance")->iconSize(), QSize(32, 32));

        const QStringList names = {"Speed (km/h)", "Inclination (%)", "Heart (bpm)",
                                   "Watt (W)",     "Resistance (lvl)", "Pace (min/km)"};
        const QStringList formats = {"@yPoint km/h", "@yPoint%", "@yPoint bpm", "@yPoint W", "@yPoint lvl",
                                     "@yPoint min/km"};
        // Same order as the two lists above: index 0 is speed, index 5 is pace.
        const QList<QLineSeries *> series = all(c);
        for (int i = 0; i < series.size(); ++i) {
            QCOMPARE(series[i]->name(), names[i]);
            QCOMPARE(series[i]->pointLabelsFormat(), formats[i]);
            QVERIFY(!series[i]->pointLabelsVisible());
            QCOMPARE(series[i]->pointLabelsColor(), QColor(Qt::black));
        }
        // Building the dialog attaches nothing; the series join the chart in update().
        QVERIFY(c.chart->series().isEmpty());
    }

    void samples_data()
    {
        QTest::addColumn<int>("recorded");
        QTest::addColumn<int>("firstSample");
        QTest::addColumn<int>("points");
        QTest::newRow("30 samples") << 30 << 0 << 30;
        // Only the last 100 count: 250 - 100 = 150 is the first sample drawn, and sample 249 lands
        // at position 99.
        QTest::newRow("250 samples") << 250 << 150 << 100;
        QTest::newRow("none") << 0 << 0 << 0;
    }

    void samples()
    {
        QFETCH(int, recorded);
        QFETCH(int, firstSample);
        QFETCH(int, points);
        record(recorded);
        charts c(window);
        c.update();

        // Attached in a fixed order, whatever the buttons' order.
        QCOMPARE(attachedNames(c),
                 QStringList({"Inclination (%)", "Speed (km/h)", "Pace (min/km)", "Heart (bpm)", "Watt (W)"}));
        for (QLineSeries *s : {c.speedSeries, c.inclinationSeries, c.heartSeries, c.wattSeries, c.paceSeries})
            QCOMPARE(s->count(), points);
        // Its button is unchecked by default, so the series stays empty and is missing from the
        // names above.
        QCOMPARE(c.resistanceSeries->count(), 0);
        for (int k = 0; k < points; ++k) {
            // x is the position in the chart, starting at 0, and not the index in the session:
            // with 250 samples, point 0 is session sample 150.
            const SessionLine &sample = window->session.at(firstSample + k);
            QCOMPARE(c.speedSeries->at(k), QPointF(k, sample.speed));
            QCOMPARE(c.inclinationSeries->at(k), QPointF(k, sample.inclination));
            QCOMPARE(c.heartSeries->at(k), QPointF(k, sample.heart));
            QCOMPARE(c.wattSeries->at(k), QPointF(k, sample.watt));
            QCOMPARE(c.paceSeries->at(k), QPointF(k, sample.pace));
        }
        // With no samples there is no first or last point to read, so the empty row skips these
        // checks.
        if (points) {
            QCOMPARE(c.speedSeries->at(0).y(), double(firstSample));
            QCOMPARE(c.speedSeries->at(points - 1).y(), double(recorded - 1));
            // The default axes span the positions and the values of every attached series.
            auto *x = qobject_cast<QValueAxis *>(c.chart->axes(Qt::Horizontal).value(0));
            // value(0) yields null when the chart has no horizontal axis, and the cast does so for
            // another axis type; both end here.
            QVERIFY(x);
            QCOMPARE(x->min(), 0.0);
            // 100 points span 0 to 99, and 30 points span 0 to 29.
            QCOMPARE(x->max(), double(points - 1));
        }

        // Every refresh rebuilds from scratch: nothing is appended twice.
        c.update();
        QCOMPARE(c.speedSeries->count(), points);
        QCOMPARE(c.chart->series().size(), 5);
    }

    void buttonsChooseTheSeries()
    {
        record(12);
        charts c(window);
        c.update();

        QTest::mouseClick(button(c, "resistance"), Qt::LeftButton);
        c.update();
        QCOMPARE(attachedNames(c), QStringList({"Inclination (%)", "Speed (km/h)", "Pace (min/km)", "Heart (bpm)",
                                                "Watt (W)", "Resistance (lvl)"}));
        QCOMPARE(c.resistanceSeries->count(), 12);
        // Sample 11 carries 11 % 30 = 11 as its resistance.
        QCOMPARE(c.resistanceSeries->at(11), QPointF(11, 11));

        // An unchecked series is emptied but stays in the chart and its legend.
        QTest::mouseClick(button(c, "speed"), Qt::LeftButton);
        c.update();
        QVERIFY(c.chart->series().contains(c.speedSeries));
        QCOMPARE(c.speedSeries->count(), 0);
        QCOMPARE(c.heartSeries->count(), 12);

        // Checked again, it is attached again, now after the others.
        QTest::mouseClick(button(c, "speed"), Qt::LeftButton);
        record(1);
        c.update();
        // The 12 samples from the start and the one just recorded: the series is refilled from the
        // session, not continued from where it was emptied.
        QCOMPARE(c.speedSeries->count(), 13);
        QCOMPARE(c.chart->series().count(c.speedSeries), 1);
        QCOMPARE(c.chart->series().size(), 6);
    }

    void flatHeartLineWithoutASensor()
    {
        for (int k = 0; k < 5; ++k)
            window->session.append(SessionLine(10, 0, 0, 0, 0, 0, 166, QTime::currentTime()));
        charts c(window);
        c.update();
        // A heart rate of 0 is drawn as a point like any other, so the line keeps the same length
        // as the other series.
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
