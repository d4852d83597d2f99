#include "charts.h"

#include "cellgrid.h"
#include "mainwindow.h"
#include "touchtarget.h"
#include "ui_charts.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QScreen>
#include <QValueAxis>

#include <cmath>
#include <functional>
#include <iterator>

using namespace QtCharts;

QPointer<charts> Charts;

namespace {
// Slower than this is a walk at 2 km/h or a standstill: drawn at it, so a pause does not squash
// the running paces into a line.
const double slowestPaceMinutes = 30;

QLineSeries *makeSeries(const QString &name, const QString &labelFormat, const QColor &colour)
{
    auto *series = new QLineSeries();
    series->setName(name);
    series->setPointLabelsVisible(false);
    series->setPointLabelsColor(Qt::black);
    series->setPointLabelsFormat(labelFormat);
    QPen pen(colour);
    pen.setWidthF(2);
    series->setPen(pen);
    return series;
}

QValueAxis *makeAxis(const QString &title, const QColor &colour)
{
    auto *axis = new QValueAxis();
    axis->setTitleText(title);
    axis->setLabelsColor(colour.darker(130));
    axis->setTitleBrush(colour.darker(130));
    axis->setLabelFormat(QStringLiteral("%.0f"));
    return axis;
}

// "5:30" for 5.5 minutes.
QString paceLabel(double minutes)
{
    const int seconds = int(std::lround(minutes * 60));
    return QString::number(seconds / 60) + QLatin1Char(':') +
           QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

const QColor speedColour(0x1e, 0x88, 0xe5);
const QColor inclinationColour(0x43, 0xa0, 0x47);
const QColor heartColour(0xe5, 0x39, 0x35);
const QColor wattColour(0xf9, 0xa8, 0x25);
const QColor resistanceColour(0x6d, 0x4c, 0x41);
const QColor paceColour(0x8e, 0x24, 0xaa);

// The smallest and largest of the values, grown to hold the target values too.
struct span
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    void add(double v)
    {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    bool empty() const { return lo > hi; }
};
} // namespace

charts::charts(MainWindow *parent) : QDialog(parent), ui(new Ui_charts), mainWindow(parent)
{
    ui->setupUi(this);

    chart = new QChart();
    chartView = new QChartView(chart);
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui->widget->hide();
    ui->frame->layout()->addWidget(chartView);

    speedSeries = makeSeries(QStringLiteral("Speed (km/h)"), QStringLiteral("@yPoint km/h"), speedColour);
    inclinationSeries = makeSeries(QStringLiteral("Inclination (%)"), QStringLiteral("@yPoint%"), inclinationColour);
    heartSeries = makeSeries(QStringLiteral("Heart (bpm)"), QStringLiteral("@yPoint bpm"), heartColour);
    wattSeries = makeSeries(QStringLiteral("Watt (W)"), QStringLiteral("@yPoint W"), wattColour);
    resistanceSeries = makeSeries(QStringLiteral("Resistance (lvl)"), QStringLiteral("@yPoint lvl"), resistanceColour);
    paceSeries = makeSeries(QStringLiteral("Pace (min/km)"), QStringLiteral("@yPoint min/km"), paceColour);

    timeAxis = new QValueAxis();
    timeAxis->setTitleText(QStringLiteral("Time (min)"));
    timeAxis->setLabelFormat(QStringLiteral("%g"));
    chart->addAxis(timeAxis, Qt::AlignBottom);
    speedAxis = makeAxis(QStringLiteral("Speed (km/h)"), speedColour);
    inclinationAxis = makeAxis(QStringLiteral("Inclination (%)"), inclinationColour);
    inclinationAxis->setLabelFormat(QStringLiteral("%.1f"));
    heartAxis = makeAxis(QStringLiteral("Heart (bpm)"), heartColour);
    wattAxis = makeAxis(QStringLiteral("Power (W)"), wattColour);
    resistanceAxis = makeAxis(QStringLiteral("Resistance (level)"), resistanceColour);
    paceAxis = new QCategoryAxis();
    paceAxis->setTitleText(QStringLiteral("Pace (min/km)"));
    paceAxis->setLabelsColor(paceColour.darker(130));
    paceAxis->setTitleBrush(paceColour.darker(130));
    paceAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // A slower pace is a bigger number: reversed, slower is lower.
    paceAxis->setReverse(true);

    chart->legend()->setAlignment(Qt::AlignBottom);
    // Six axes and a legend of eight on a small screen: small print, and the plot to the edges.
    QFont small = chart->font();
    small.setPointSizeF(qMax(6.0, small.pointSizeF() * 0.8));
    QFont title = small;
    title.setBold(true);
    for (QAbstractAxis *a : std::initializer_list<QAbstractAxis *>{timeAxis, speedAxis, inclinationAxis, heartAxis,
                                                                   wattAxis, resistanceAxis, paceAxis}) {
        a->setLabelsFont(small);
        a->setTitleFont(title);
    }
    chart->legend()->setFont(small);
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->setBackgroundRoundness(0);
    chart->layout()->setContentsMargins(0, 0, 0, 0);
    ui->frame->layout()->setContentsMargins(0, 0, 0, 0);

    // The six buttons and the values' box in as many rows as the width needs, each big enough for
    // a finger.
    const int finger = touchtarget::pixels(screen());
    buttons = new cellgrid(this);
    buttons->setObjectName(QStringLiteral("seriesButtons"));
    buttons->setPreferredColumns(7);
    for (QPushButton *b : {ui->speed, ui->inclination, ui->watt, ui->resistance, ui->heart, ui->pace}) {
        ui->horizontalLayoutSeries->removeWidget(b);
        b->setMinimumHeight(finger);
        buttons->addCell(b);
    }
    ui->verticalLayout->removeWidget(ui->valueOnChart);
    buttons->addCell(ui->valueOnChart);
    ui->verticalLayout->addWidget(buttons);
    // Its box a finger big: only the box and the text take a press.
    ui->valueOnChart->setStyleSheet(
        QStringLiteral("QCheckBox#valueOnChart::indicator { width: %1px; height: %1px; }").arg(finger));
    // Room for the axes and the legend where the screen has it.
    resize(900, 600);
    if (const QScreen *s = screen())
        resize(size().boundedTo(s->availableGeometry().size() - QSize(16, 48)).expandedTo(minimumSizeHint()));
}

charts::~charts()
{
    // Attached series and axes belong to the chart; the others are still ours.
    const QList<QAbstractSeries *> attached = chart->series();
    QList<QLineSeries *> all = {speedSeries, inclinationSeries, heartSeries, wattSeries, resistanceSeries, paceSeries};
    all << speedTargets << inclinationTargets;
    for (QLineSeries *s : all) {
        if (!attached.contains(s))
            delete s;
    }
    const QList<QAbstractAxis *> axes = chart->axes();
    for (QAbstractAxis *a : std::initializer_list<QAbstractAxis *>{speedAxis, inclinationAxis, heartAxis, wattAxis,
                                                                   resistanceAxis, paceAxis}) {
        if (!axes.contains(a))
            delete a;
    }
    delete ui;
}

void charts::attach(QLineSeries *series, bool shown, QAbstractAxis *axis)
{
    const bool attached = chart->series().contains(series);
    if (shown && !attached) {
        chart->addSeries(series);
        series->attachAxis(timeAxis);
        series->attachAxis(axis);
    } else if (!shown && attached) {
        chart->removeSeries(series);
    }
}

void charts::showTargets(QList<QLineSeries *> &pool, const QList<QVector<QPointF>> &stretches, QLineSeries *actual,
                         bool shown, QAbstractAxis *axis)
{
    const int needed = shown ? int(stretches.size()) : 0;
    bool added = false;
    for (int i = 0; i < qMax(needed, int(pool.size())); ++i) {
        if (i == pool.size()) {
            // A broad pale band of the actual line's colour, for the line to run along.
            QColor colour = actual->pen().color();
            colour.setAlpha(90);
            QPen pen(colour);
            pen.setWidthF(7);
            auto *target = new QLineSeries();
            target->setName(actual->name().replace(QStringLiteral(" ("), QStringLiteral(" target (")));
            target->setPen(pen);
            pool.append(target);
        }
        QLineSeries *target = pool.at(i);
        const bool attached = chart->series().contains(target);
        if (i < needed) {
            target->replace(stretches.at(i));
            if (!attached) {
                chart->addSeries(target);
                target->attachAxis(timeAxis);
                target->attachAxis(axis);
                added = true;
            }
            // No entry in the legend: the band is the value's own colour, and a small screen's
            // legend has no room for more names.
            const QList<QLegendMarker *> markers = chart->legend()->markers(target);
            for (QLegendMarker *m : markers)
                m->setVisible(false);
        } else if (attached) {
            chart->removeSeries(target);
        }
    }
    // The targets go under the values: a series added later is drawn over the earlier ones.
    if (added && chart->series().contains(actual)) {
        chart->removeSeries(actual);
        chart->addSeries(actual);
        actual->attachAxis(timeAxis);
        actual->attachAxis(axis);
    }
}

void charts::update()
{
    const sessionhistory &session = mainWindow->session;
    const QVector<SessionLine> points = session.points();
    const qint64 start = session.startMs();
    const auto minute = [start](const SessionLine &s) { return double(s.timeMs - start) / 60000.0; };

    struct plotted
    {
        QLineSeries *series;
        bool shown;
        QAbstractAxis *axis;
        Qt::Alignment side;
        // The value of a sample, or not a number where it has none.
        std::function<double(const SessionLine &)> value;
        span range;
    };
    plotted all[] = {
        {speedSeries,
         ui->speed->isChecked(),
         speedAxis,
         Qt::AlignLeft,
         [](const SessionLine &s) { return s.speed; },
         {}},
        {inclinationSeries,
         ui->inclination->isChecked(),
         inclinationAxis,
         Qt::AlignLeft,
         [](const SessionLine &s) { return s.inclination; },
         {}},
        {paceSeries,
         ui->pace->isChecked(),
         paceAxis,
         Qt::AlignLeft,
         [](const SessionLine &s) { return s.pace > 0 ? std::min(s.pace / 60.0, slowestPaceMinutes) : std::nan(""); },
         {}},
        {heartSeries,
         ui->heart->isChecked(),
         heartAxis,
         Qt::AlignRight,
         [](const SessionLine &s) { return double(s.heart); },
         {}},
        {wattSeries,
         ui->watt->isChecked(),
         wattAxis,
         Qt::AlignRight,
         [](const SessionLine &s) { return double(s.watt); },
         {}},
        {resistanceSeries,
         ui->resistance->isChecked(),
         resistanceAxis,
         Qt::AlignRight,
         [](const SessionLine &s) { return double(s.resistance); },
         {}},
    };

    QVector<QPointF> lines[std::size(all)];
    for (size_t i = 0; i < std::size(all); ++i) {
        plotted &p = all[i];
        if (!p.shown)
            continue;
        lines[i].reserve(points.size());
        for (const SessionLine &s : points) {
            const double v = p.value(s);
            if (std::isnan(v))
                continue;
            lines[i].append(QPointF(minute(s), v));
            p.range.add(v);
        }
        // Nothing to draw (no pace on a bike): no line and no axis.
        p.shown = !lines[i].isEmpty();
    }

    // Each axis on the chart while a series of its unit is, and before the series is attached to it.
    const QList<QAbstractAxis *> axes = chart->axes();
    for (const plotted &p : all) {
        if (p.shown && !axes.contains(p.axis))
            chart->addAxis(p.axis, p.side);
    }
    for (size_t i = 0; i < std::size(all); ++i) {
        all[i].series->replace(lines[i]);
        attach(all[i].series, all[i].shown, all[i].axis);
    }

    // The targets, in stretches: where no program ran there is no line.
    const auto stretches = [&](double SessionLine::*target, span &range) {
        QList<QVector<QPointF>> runs;
        bool inRun = false;
        for (const SessionLine &s : points) {
            const double v = s.*target;
            if (std::isnan(v)) {
                inRun = false;
                continue;
            }
            if (!inRun)
                runs.append(QVector<QPointF>());
            inRun = true;
            runs.last().append(QPointF(minute(s), v));
            range.add(v);
        }
        return runs;
    };
    showTargets(speedTargets, stretches(&SessionLine::targetSpeed, all[0].range), speedSeries, all[0].shown, speedAxis);
    showTargets(inclinationTargets, stretches(&SessionLine::targetInclination, all[1].range), inclinationSeries,
                all[1].shown, inclinationAxis);

    for (const plotted &p : all) {
        if (!p.shown) {
            if (chart->axes().contains(p.axis))
                chart->removeAxis(p.axis);
            continue;
        }
        span r = p.range;
        if (r.empty())
            r.add(0);
        if (p.axis == paceAxis) {
            // Whole steps of 15 s, 30 s, 1, 2 or 5 minutes, some six of them.
            double lo = r.lo;
            double hi = r.hi;
            double step = 0.25;
            for (const double s : {0.25, 0.5, 1.0, 2.0, 5.0}) {
                step = s;
                if ((hi - lo) / s <= 6)
                    break;
            }
            lo = std::floor(lo / step) * step;
            hi = std::max(lo + step, std::ceil(hi / step) * step);
            for (const QString &label : paceAxis->categoriesLabels())
                paceAxis->remove(label);
            paceAxis->setStartValue(lo);
            for (double v = lo; v <= hi + 1e-9; v += step)
                paceAxis->append(paceLabel(v), v);
            paceAxis->setRange(lo, hi);
            continue;
        }
        auto *axis = static_cast<QValueAxis *>(p.axis);
        double lo = std::min(0.0, r.lo);
        double hi = r.hi;
        if (p.axis == heartAxis && r.lo > 0) {
            lo = std::max(0.0, r.lo - 10);
            hi = r.hi + 10;
        }
        hi = std::max(hi + (hi - lo) * 0.1, lo + 1);
        axis->setRange(lo, hi);
        axis->applyNiceNumbers();
    }

    // From the first minute to the last, on round minutes.
    const double last = points.isEmpty() ? 0 : minute(points.last());
    timeAxis->setRange(0, std::max(1.0, std::ceil(last)));
    timeAxis->applyNiceNumbers();
    timeAxis->setMin(0);
}

void charts::on_valueOnChart_stateChanged(int state)
{
    Q_UNUSED(state)
    const bool visible = ui->valueOnChart->isChecked();
    for (QLineSeries *s : {speedSeries, inclinationSeries, heartSeries, wattSeries, resistanceSeries, paceSeries})
        s->setPointLabelsVisible(visible);
}
