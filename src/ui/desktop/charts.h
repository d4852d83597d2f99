#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>

class MainWindow;
class Ui_charts;
class cellgrid;

namespace QtCharts {
class QAbstractAxis;
class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QValueAxis;
} // namespace QtCharts

// The session samples of the desktop window drawn over the whole session against its minutes,
// each value on an axis of its own unit, the pace as a pace (slower lower) and the running
// program's targets under the speed and the inclination.
class charts : public QDialog
{
    Q_OBJECT
public:
    explicit charts(MainWindow *parent);
    ~charts() override;

    // Rebuilds every series from the window's samples; the window calls it once a second.
    void update();

    QtCharts::QChart *chart = nullptr;
    QtCharts::QChartView *chartView = nullptr;
    QtCharts::QLineSeries *speedSeries = nullptr;
    QtCharts::QLineSeries *inclinationSeries = nullptr;
    QtCharts::QLineSeries *heartSeries = nullptr;
    QtCharts::QLineSeries *wattSeries = nullptr;
    QtCharts::QLineSeries *resistanceSeries = nullptr;
    QtCharts::QLineSeries *paceSeries = nullptr;
    // The program's targets, one series for each stretch in which a program ran.
    QList<QtCharts::QLineSeries *> speedTargets;
    QList<QtCharts::QLineSeries *> inclinationTargets;

    // Minutes since the first sample.
    QtCharts::QValueAxis *timeAxis = nullptr;
    QtCharts::QValueAxis *speedAxis = nullptr;
    QtCharts::QValueAxis *inclinationAxis = nullptr;
    QtCharts::QValueAxis *heartAxis = nullptr;
    QtCharts::QValueAxis *wattAxis = nullptr;
    QtCharts::QValueAxis *resistanceAxis = nullptr;
    // Minutes per km, labelled m:ss, reversed.
    QtCharts::QCategoryAxis *paceAxis = nullptr;

private slots:
    void on_valueOnChart_stateChanged(int state);

private:
    void attach(QtCharts::QLineSeries *series, bool shown, QtCharts::QAbstractAxis *axis);
    void showTargets(QList<QtCharts::QLineSeries *> &pool, const QList<QVector<QPointF>> &stretches,
                     QtCharts::QLineSeries *actual, bool shown, QtCharts::QAbstractAxis *axis);

    Ui_charts *ui = nullptr;
    MainWindow *mainWindow = nullptr;
    cellgrid *buttons = nullptr;
};

// The one charts dialog of the application, created by the window on its first refresh with
// Chart checked. Guarded, so a window that goes away takes its dialog with it.
extern QPointer<charts> Charts;
