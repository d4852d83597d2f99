#pragma once

#include "sessionhistory.h"

#include <QDialog>
#include <QList>
#include <QString>

class bluetooth;
class cellgrid;
class programfile;
class programloader;
struct programprogress;
class trainprogram;
class trainrow;
class QLabel;
class QTimer;
class QKeyEvent;
class QStatusBar;
class Ui_MainWindow;

// The desktop window: live values of the machine once a second, commands to it, the training
// program table and the session samples the charts dialog draws.
class MainWindow : public QDialog
{
    Q_OBJECT
public:
    explicit MainWindow(bluetooth *manager);
    MainWindow(bluetooth *manager, QString file);
    ~MainWindow() override;

    // Reads the file away from the event loop; the table shows it once it is read, or the note
    // under the table says why it is not loaded.
    void loadTrainProgram(QString file);
    void addEmptyRow();
    void createTrainProgram(QList<trainrow> rows);

    // One sample per refresh while there is a machine, the older ones summarised.
    sessionhistory session;
    bool updatingTable = false;
    trainprogram *program = nullptr;

public slots:
    void update();
    void trainProgramSignals();

private slots:
    void on_tableWidget_cellChanged(int row, int column);
    void on_save_clicked();
    void on_load_clicked();
    void on_reset_clicked();
    void on_start_clicked();
    void on_stop_clicked();
    void on_exportWorkout_clicked();
    void on_groupTrain_clicked();
    void on_chart_toggled(bool checked);
    void on_fanSpeedMinus_clicked();
    void on_fanSpeedPlus_clicked();
    void on_difficulty_valueChanged(int value);
    void on_speedMinus_clicked();
    void on_speedPlus_clicked();
    void on_inclinationMinus_clicked();
    void on_inclinationPlus_clicked();
    void on_resistanceMinus_clicked();
    void on_resistancePlus_clicked();
    void programLoaded(const programfile &file);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void load(bluetooth *manager);
    void setCell(int row, int column, const QString &text);
    QString cellText(int row, int column) const;
    // Marks the cells whose target the machine's range or the user's limits hold, and says so
    // under the table; the notes are one per program row.
    void markRows(const QStringList &speedNotes, const QStringList &inclinationNotes);
    void markProgramRows();
    void showNote(const QString &text, bool failure);
    void showProgress(const programprogress &progress);
    // The values of the machine at hand only, under its name.
    void showFamily(int type);
    // Every control at least a finger wide and high, on the screen the window opens on.
    void fitForFingers();
    // The window on the screen whole, or the screen filled when the form is bigger than it.
    void fitToScreen();

    Ui_MainWindow *ui = nullptr;
    // A workout that did not reach the disk is said here until the next one.
    QStatusBar *statusBar = nullptr;
    QTimer *refreshTimer = nullptr;
    bluetooth *manager = nullptr;
    programloader *loader = nullptr;
    QLabel *programNote = nullptr;
    cellgrid *statusCells = nullptr;
    cellgrid *programCells = nullptr;
    int shownFamily = -1;
};
