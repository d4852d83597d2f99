#pragma once

#include <QDialog>
#include <QPointer>

class MainWindow;
class Ui_charts;

namespace QtCharts {
class QChart;
class QChartView;
class QLineSeries;
} // namespace QtCharts

// The session samples of the desktop window drawn as line series, the last 100 of them.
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

private slots:
    void on_valueOnChart_stateChanged(int state);

private:
    Ui_charts *ui = nullptr;
    MainWindow *mainWindow = nullptr;
};

// The one charts dialog of the application, created by the window on its first refresh with
// Chart checked. Guarded, so a window that goes away takes its dialog with it.
extern QPointer<charts> Charts;
