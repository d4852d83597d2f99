#include "charts.h"

#include "mainwindow.h"
#include "ui_charts.h"

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPainter>

using namespace QtCharts;

QPointer<charts> Charts;

namespace {
QLineSeries *makeSeries(const QString &name, const QString &labelFormat)
{
    auto *series = new QLineSeries();
    series->setName(name);
    series->setPointLabelsVisible(false);
    series->setPointLabelsColor(Qt::black);
    series->setPointLabelsFormat(labelFormat);
    return series;
}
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

    speedSeries = makeSeries(QStringLiteral("Speed (km/h)"), QStringLiteral("@yPoint km/h"));
    inclinationSeries = makeSeries(QStringLiteral("Inclination (%)"), QStringLiteral("@yPoint%"));
    heartSeries = makeSeries(QStringLiteral("Heart (bpm)"), QStringLiteral("@yPoint bpm"));
    wattSeries = makeSeries(QStringLiteral("Watt (W)"), QStringLiteral("@yPoint W"));
    resistanceSeries = makeSeries(QStringLiteral("Resistance (lvl)"), QStringLiteral("@yPoint lvl"));
    paceSeries = makeSeries(QStringLiteral("Pace (min/km)"), QStringLiteral("@yPoint min/km"));

    chart->legend()->setAlignment(Qt::AlignBottom);
}

charts::~charts()
{
    // Attached series belong to the chart; the others are still ours.
    const QList<QAbstractSeries *> attached = chart->series();
    for (QLineSeries *s : {speedSeries, inclinationSeries, heartSeries, wattSeries, resistanceSeries, paceSeries}) {
        if (!attached.contains(s))
            delete s;
    }
    delete ui;
}

void charts::update()
{
    struct plotted {
        QLineSeries *series;
        bool shown;
        double (*value)(const SessionLine &);
    };
    // In the order the series are attached to the chart.
    const plotted all[] = {
        {inclinationSeries, ui->inclination->isChecked(), [](const SessionLine &s) { return double(s.inclination); }},
        {speedSeries, ui->speed->isChecked(), [](const SessionLine &s) { return s.speed; }},
        {paceSeries, ui->pace->isChecked(), [](const SessionLine &s) { return s.pace; }},
        {heartSeries, ui->heart->isChecked(), [](const SessionLine &s) { return double(s.heart); }},
        {wattSeries, ui->watt->isChecked(), [](const SessionLine &s) { return double(s.power); }},
        {resistanceSeries, ui->resistance->isChecked(), [](const SessionLine &s) { return double(s.resistance); }},
    };

    // A series unchecked since the last refresh stays attached, empty, until it is checked again.
    const QList<QAbstractSeries *> attached = chart->series();
    for (const plotted &p : all) {
        if (p.shown && attached.contains(p.series))
            chart->removeSeries(p.series);
    }
    for (const plotted &p : all)
        p.series->clear();

    const QList<SessionLine> &session = mainWindow->session;
    const int count = qMin(session.size(), 100);
    const int first = session.size() - count;
    for (const plotted &p : all) {
        if (!p.shown)
            continue;
        QVector<QPointF> points;
        points.reserve(count);
        for (int k = 0; k < count; ++k)
            points.append(QPointF(k, p.value(session.at(first + k))));
        p.series->replace(points);
        chart->addSeries(p.series);
    }
    chart->createDefaultAxes();
}

void charts::on_valueOnChart_stateChanged(int state)
{
    Q_UNUSED(state)
    const bool visible = ui->valueOnChart->isChecked();
    for (QLineSeries *s : {speedSeries, inclinationSeries, heartSeries, wattSeries, resistanceSeries, paceSeries})
        s->setPointLabelsVisible(visible);
}
