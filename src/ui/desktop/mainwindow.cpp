#include "mainwindow.h"

#include "bike.h"
#include "bluetooth.h"
#include "charts.h"
#include "programfile.h"
#include "programloader.h"
#include "requestlimits.h"
#include "trainprogram.h"
#include "trainrow.h"
#include "treadmill.h"
#include "ui_mainwindow.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"
#include "workoutrecorder.h"

#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStatusBar>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
// Sets a flag for as long as the window writes cells itself, so the edit handlers ignore it.
class tableWrite
{
public:
    explicit tableWrite(bool &flag) : flag(flag), previous(flag) { flag = true; }
    ~tableWrite() { flag = previous; }

private:
    bool &flag;
    bool previous;
};

QString general(double value)
{
    return QString::number(value, 'g', 6);
}

// A cell's number; text that is no finite number reads as 0, as the loader's files never hold it.
double cellNumber(const QString &text)
{
    const float v = text.toFloat();
    return std::isfinite(v) ? double(v) : 0.0;
}

// A step of the -/+ buttons stops at the ends of what the machines take: minus at a standing belt
// or a level one asks for nothing below them.
double heldSpeed(double kmh)
{
    return std::clamp(kmh, 0.0, requestlimits::machineMaxSpeed);
}

double heldIncline(double percent)
{
    return std::clamp(percent, requestlimits::machineMinIncline, requestlimits::machineMaxIncline);
}

int8_t heldResistance(int level)
{
    return int8_t(std::clamp(level, requestlimits::machineMinResistance, requestlimits::machineMaxResistance));
}

// The background of a cell whose target is held.
const QColor heldCell(120, 80, 0);
} // namespace

MainWindow::MainWindow(bluetooth *manager) : QDialog(nullptr)
{
    load(manager);
    program = new trainprogram(QList<trainrow>(), manager);
}

MainWindow::MainWindow(bluetooth *manager, QString file) : QDialog(nullptr)
{
    load(manager);
    // Empty until the file is read; a file with another ending leaves it so.
    program = new trainprogram(QList<trainrow>(), manager);
    loadTrainProgram(file);
}

MainWindow::~MainWindow()
{
    // A file still being read is called off; its result never arrives.
    delete loader;
    delete program;
    delete ui;
}

void MainWindow::load(bluetooth *manager)
{
    ui = new Ui_MainWindow;
    ui->setupUi(this);
    // Every header readable: a column is never narrower than its title.
    QHeaderView *header = ui->tableWidget->horizontalHeader();
    for (int column = 0; column < ui->tableWidget->columnCount(); ++column)
        header->resizeSection(column, qMax(header->defaultSectionSize(), header->sectionSizeHint(column)));
    this->manager = manager;
    statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    ui->verticalLayoutMain->addWidget(statusBar);
    if (manager) {
        connect(manager, &bluetooth::deviceConnected, this, &MainWindow::trainProgramSignals);
        connect(manager, &bluetooth::workoutFailed, statusBar,
                [this](const QString &text) { statusBar->showMessage(text); });
        // What went wrong before the window opened (an earlier run's journal).
        if (workoutrecorder *recorder = manager->recorder())
            statusBar->showMessage(recorder->lastFailure());
    }
    loader = new programloader(this);
    connect(loader, &programloader::loaded, this, &MainWindow::programLoaded);
    // Under the table: why a file is not loaded, or which rows are held.
    programNote = new QLabel(ui->groupTrain);
    programNote->setObjectName(QStringLiteral("programNote"));
    programNote->setWordWrap(true);
    programNote->hide();
    ui->verticalLayoutTrain->insertWidget(ui->verticalLayoutTrain->indexOf(ui->tableWidget) + 1, programNote);
    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &MainWindow::update);
    refreshTimer->start(1000);
    update();
}

void MainWindow::update()
{
    bluetoothdevice *dev = manager ? manager->device() : nullptr;
    if (!dev) {
        ui->connectionToTreadmill->setEnabled(false);
        ui->connectionToZwift->setEnabled(false);
        return;
    }

    ui->speed->setText(QString::number(dev->currentSpeed(), 'f', 2));
    ui->heartrate->setText(QString::number(dev->currentHeart()));
    ui->odometer->setText(QString::number(dev->odometer(), 'f', 2));
    ui->calories->setText(QString::number(dev->calories(), 'f', 0));
    ui->fanBar->setValue(dev->fanSpeed());

    double watts = 0;
    int8_t inclination = 0;
    int8_t resistance = 0;
    double pace = 0;
    QObject *virtualDevice = dev->VirtualDevice();
    bool clientConnected = false;
    int applications = 0;

    if (dev->deviceType() == bluetoothdevice::Treadmill) {
        auto *t = static_cast<treadmill *>(dev);
        pace = SessionLine::paceFigure(t->currentSpeed(), t->currentPace());
        watts = t->watts(ui->weight->text().toDouble());
        ui->pace->setText(t->currentPace().toString(QStringLiteral("m:ss")));
        ui->watt->setText(QString::number(watts, 'f', 0));
        ui->inclination->setText(QString::number(t->currentInclination(), 'f', 1));
        ui->elevationGain->setText(QString::number(t->elevationGain(), 'f', 1));
        inclination = int8_t(int(t->currentInclination()));
        if (auto *v = qobject_cast<virtualtreadmill *>(virtualDevice)) {
            clientConnected = v->connected();
            applications = v->centralCount();
        }
    } else if (dev->deviceType() == bluetoothdevice::Bike) {
        auto *b = static_cast<bike *>(dev);
        watts = b->watts();
        resistance = b->currentResistance();
        ui->watt->setText(general(watts));
        ui->resistance->setText(general(resistance));
        ui->cadence->setText(QString::number(b->currentCadence()));
        if (auto *v = qobject_cast<virtualbike *>(virtualDevice)) {
            clientConnected = v->connected();
            applications = v->centralCount();
        }
    }

    if (program) {
        ui->trainProgramElapsedTime->setText(program->totalElapsedTime().toString(QStringLiteral("hh:mm:ss")));
        ui->trainProgramCurrentRowElapsedTime->setText(
            program->currentRowElapsedTime().toString(QStringLiteral("hh:mm:ss")));
        ui->trainProgramDuration->setText(program->duration().toString(QStringLiteral("hh:mm:ss")));
        const double distance = program->totalDistance();
        ui->trainProgramTotalDistance->setText(distance > 0 ? general(distance) : QStringLiteral("N/A"));
    }

    const bool machineConnected = dev->connected();
    ui->connectionToTreadmill->setEnabled(machineConnected);
    ui->connectionToZwift->setEnabled(machineConnected && virtualDevice && clientConnected);
    // Several applications at once: the indicator says how many.
    const QString caption = QStringLiteral("Zwift Connection Status");
    ui->connectionToZwift->setText(clientConnected && applications > 1
                                       ? caption + QStringLiteral(" (") + QString::number(applications) +
                                             QStringLiteral(")")
                                       : caption);

    session.append(SessionLine(dev->currentSpeed(), inclination, dev->odometer(), uint16_t(int64_t(watts)),
                               resistance, dev->currentHeart(), pace, QTime::currentTime()));

    if (ui->chart->isChecked()) {
        if (!Charts) {
            Charts = new charts(this);
            Charts->show();
        }
        Charts->update();
    }
}

void MainWindow::trainProgramSignals()
{
    if (program)
        program->trainProgramSignals();
}

QString MainWindow::cellText(int row, int column) const
{
    const QTableWidgetItem *item = ui->tableWidget->item(row, column);
    return item ? item->text() : QString();
}

void MainWindow::setCell(int row, int column, const QString &text)
{
    QTableWidgetItem *item = ui->tableWidget->item(row, column);
    if (item)
        item->setText(text);
    else
        ui->tableWidget->setItem(row, column, new QTableWidgetItem(text));
}

void MainWindow::on_tableWidget_cellChanged(int row, int column)
{
    if (updatingTable)
        return;

    QTableWidgetItem *edited = ui->tableWidget->item(row, column);
    if (!edited)
        return;

    if (column == 0) {
        // Short forms: 1:02:03, 12:34 and 2:30 all mean hours, minutes and seconds.
        QString text = edited->text();
        if (text.length() == 7)
            text.prepend(QStringLiteral("0"));
        else if (text.length() == 5)
            text.prepend(QStringLiteral("00:"));
        else if (text.length() == 4)
            text.prepend(QStringLiteral("00:0"));
        // Each write comes back here for the same cell, finds it complete and changes nothing.
        edited->setText(text);
        edited->setText(QTime::fromString(edited->text(), Qt::TextDate).toString(QStringLiteral("hh:mm:ss")));
    }

    if (row == ui->tableWidget->rowCount() - 1 && !edited->text().isEmpty())
        addEmptyRow();

    // The rows down to the first unset duration are the program.
    QList<trainrow> rows;
    for (int i = 0; i < ui->tableWidget->rowCount(); ++i) {
        const QString duration = cellText(i, 0);
        if (duration.contains(QStringLiteral("00:00:00")))
            break;
        trainrow r;
        r.duration = QTime::fromString(duration, QStringLiteral("hh:mm:ss"));
        r.speed = cellNumber(cellText(i, 1));
        r.inclination = cellNumber(cellText(i, 2));
        const QTableWidgetItem *force = ui->tableWidget->item(i, 3);
        r.forcespeed = force && force->checkState() == Qt::Checked;
        rows.append(r);
    }
    if (!rows.isEmpty()) {
        createTrainProgram(rows);
        markProgramRows();
    }
}

void MainWindow::on_save_clicked()
{
    const QString filename = QFileDialog::getSaveFileName(this, QStringLiteral("Save File"), QStringLiteral("train.xml"),
                                                          QStringLiteral("Train Program (*.xml)"));
    if (!filename.isEmpty() && program)
        program->save(filename);
}

void MainWindow::on_load_clicked()
{
    const QString filename = QFileDialog::getOpenFileName(this, QStringLiteral("Open File"), QStringLiteral("train.xml"),
                                                          QStringLiteral("Train Program (*.xml *.gpx)"));
    loadTrainProgram(filename);
}

void MainWindow::loadTrainProgram(QString file)
{
    if (file.isEmpty())
        return;
    // A name with another ending loads nothing: the table and the slider keep showing the program
    // that still runs.
    if (!loader->start(file, manager ? manager->limits() : requestlimits()))
        return;
    showNote(QStringLiteral("Loading ") + QFileInfo(file).fileName() + QStringLiteral("..."), false);
}

void MainWindow::programLoaded(const programfile &file)
{
    const QString name = QFileInfo(file.filename).fileName();
    if (!file.error.isEmpty()) {
        // The program that runs stays, and so does its table.
        qDebug().noquote() << "trainprogram not loaded:" << file.filename + QStringLiteral(":") << file.error;
        showNote(QStringLiteral("Program not loaded: ") + name + QStringLiteral(": ") + file.error, true);
        return;
    }
    ui->difficulty->setValue(50);
    ui->tableWidget->setRowCount(0);
    trainprogram *replaced = program;
    program = new trainprogram(file.rows, manager);
    delete replaced;

    {
        // All rows at once: a long program fills the table in one go rather than row by row.
        tableWrite writing(updatingTable);
        ui->tableWidget->setRowCount(program->rows.size());
        for (int i = 0; i < program->rows.size(); ++i) {
            const trainrow &r = program->rows.at(i);
            const QString texts[] = {r.duration.toString(QStringLiteral("hh:mm:ss")), general(r.speed),
                                     general(r.inclination)};
            for (int column = 0; column < 3; ++column) {
                auto *item = new QTableWidgetItem(texts[column]);
                item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
                ui->tableWidget->setItem(i, column, item);
            }
            auto *force = new QTableWidgetItem();
            force->setCheckState(r.forcespeed ? Qt::Checked : Qt::Unchecked);
            ui->tableWidget->setItem(i, 3, force);
        }
    }
    markRows(file.speedNotes, file.inclinationNotes);
    if (file.rows.isEmpty())
        showNote(QStringLiteral("No rows could be read from ") + name + QStringLiteral(": the program is now empty."),
                 false);

    trainProgramSignals();
    ui->groupTrain->setChecked(true);
}

void MainWindow::markRows(const QStringList &speedNotes, const QStringList &inclinationNotes)
{
    tableWrite writing(updatingTable);
    const auto mark = [this](int row, int column, const QString &note) {
        QTableWidgetItem *item = ui->tableWidget->item(row, column);
        // Only what changes is written: a long program's table is not touched cell by cell.
        if (!item || item->toolTip() == note)
            return;
        item->setToolTip(note);
        item->setBackground(note.isEmpty() ? QBrush() : QBrush(heldCell));
    };
    for (int i = 0; i < ui->tableWidget->rowCount(); ++i) {
        mark(i, 1, speedNotes.value(i));
        mark(i, 2, inclinationNotes.value(i));
    }
    showNote(programfile::summary(speedNotes, inclinationNotes), false);
}

void MainWindow::markProgramRows()
{
    QStringList speedNotes;
    QStringList inclinationNotes;
    if (program) {
        const requestlimits limits = manager ? manager->limits() : requestlimits();
        for (const trainrow &r : qAsConst(program->rows)) {
            speedNotes << programfile::speedNote(r, limits);
            inclinationNotes << programfile::inclinationNote(r, limits);
        }
    }
    markRows(speedNotes, inclinationNotes);
}

void MainWindow::showNote(const QString &text, bool failure)
{
    programNote->setText(text);
    programNote->setStyleSheet(failure ? QStringLiteral("color: #ff6060;") : QStringLiteral("color: #ffb040;"));
    programNote->setVisible(!text.isEmpty());
}

void MainWindow::addEmptyRow()
{
    tableWrite writing(updatingTable);
    const int row = ui->tableWidget->rowCount();
    ui->tableWidget->insertRow(row);
    const QString texts[] = {QStringLiteral("00:00:00"), QStringLiteral("10"), QStringLiteral("0")};
    for (int column = 0; column < 3; ++column) {
        auto *item = new QTableWidgetItem(texts[column]);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        ui->tableWidget->setItem(row, column, item);
    }
    auto *force = new QTableWidgetItem();
    force->setCheckState(Qt::Checked);
    ui->tableWidget->setItem(row, 3, force);
}

void MainWindow::createTrainProgram(QList<trainrow> rows)
{
    delete program;
    program = new trainprogram(rows, manager);
    if (rows.isEmpty())
        addEmptyRow();
    trainProgramSignals();
}

void MainWindow::on_reset_clicked()
{
    bluetoothdevice *dev = manager ? manager->device() : nullptr;
    // Never while the machine moves: the program being followed would be lost mid-run.
    if (dev && dev->currentSpeed() > 0)
        return;

    if (program) {
        for (int k = 0; k < program->rows.size() && k < ui->tableWidget->rowCount(); ++k) {
            tableWrite writing(updatingTable);
            setCell(k, 0, QStringLiteral("00:00:00"));
            setCell(k, 1, QStringLiteral("0"));
            setCell(k, 2, QStringLiteral("0"));
            QTableWidgetItem *force = ui->tableWidget->item(k, 3);
            if (!force) {
                force = new QTableWidgetItem();
                ui->tableWidget->setItem(k, 3, force);
            }
            force->setCheckState(program->rows.at(k).forcespeed ? Qt::Checked : Qt::Unchecked);
        }
    }
    createTrainProgram(QList<trainrow>());
    markProgramRows();
}

void MainWindow::on_start_clicked()
{
    if (program)
        program->restart();
    if (bluetoothdevice *dev = manager ? manager->device() : nullptr)
        dev->start();
}

void MainWindow::on_stop_clicked()
{
    if (bluetoothdevice *dev = manager ? manager->device() : nullptr)
        dev->stop();
}

void MainWindow::on_exportWorkout_clicked()
{
    // The button's tool tip tells where the files went, or why there are none.
    workoutrecorder *recorder = manager ? manager->recorder() : nullptr;
    if (!recorder)
        ui->exportWorkout->setToolTip(QStringLiteral("Workouts are not recorded (-no-workouts)"));
    else if (recorder->exportNow())
        ui->exportWorkout->setToolTip(QStringLiteral("Saved as ") + recorder->lastWritten() +
                                      QStringLiteral(".fit and .tcx"));
    else if (recorder->recording() && !recorder->current().samples.isEmpty())
        ui->exportWorkout->setToolTip(QStringLiteral("Not saved: ") + recorder->lastFailure());
    else
        ui->exportWorkout->setToolTip(QStringLiteral("No workout yet: it starts when the machine moves"));
}

void MainWindow::on_groupTrain_clicked()
{
    if (!program)
        createTrainProgram(QList<trainrow>());
    program->enabled = ui->groupTrain->isChecked();
}

void MainWindow::on_chart_toggled(bool checked)
{
    // The refresh only shows the dialog it creates: a dialog the user closed comes back when Chart
    // is checked again, never by itself.
    if (!checked || !Charts)
        return;
    if (Charts->isVisible())
        Charts->raise();
    else
        Charts->show();
}

void MainWindow::on_fanSpeedMinus_clicked()
{
    if (bluetoothdevice *dev = manager ? manager->device() : nullptr)
        dev->changeFanSpeed(uint8_t(dev->fanSpeed() - 1));
}

void MainWindow::on_fanSpeedPlus_clicked()
{
    if (bluetoothdevice *dev = manager ? manager->device() : nullptr)
        dev->changeFanSpeed(uint8_t(dev->fanSpeed() + 1));
}

void MainWindow::on_difficulty_valueChanged(int value)
{
    if (updatingTable)
        return;

    if (program) {
        const double f = (value - 50) * 0.02;
        for (int j = 0; j < program->rows.size() && j < program->baseRows.size(); ++j) {
            const trainrow &base = program->baseRows.at(j);
            program->rows[j].speed = base.speed + base.speed * f;
            program->rows[j].inclination = base.inclination + base.inclination * f;
        }
        {
            tableWrite writing(updatingTable);
            for (int j = 0; j < program->rows.size() && j < ui->tableWidget->rowCount(); ++j) {
                setCell(j, 1, general(program->rows.at(j).speed));
                setCell(j, 2, general(program->rows.at(j).inclination));
            }
        }
        markProgramRows();
    }
    ui->difficulty->setToolTip(QString::number(value) + QStringLiteral("%"));
}

void MainWindow::on_speedMinus_clicked()
{
    bluetoothdevice *dev = manager ? manager->device() : nullptr;
    if (dev && dev->deviceType() == bluetoothdevice::Treadmill)
        static_cast<treadmill *>(dev)->changeSpeed(heldSpeed(dev->currentSpeed() - 0.5));
}

void MainWindow::on_speedPlus_clicked()
{
    bluetoothdevice *dev = manager ? manager->device() : nullptr;
    if (dev && dev->deviceType() == bluetoothdevice::Treadmill)
        static_cast<treadmill *>(dev)->changeSpeed(heldSpeed(dev->currentSpeed() + 0.5));
}

void MainWindow::on_inclinationMinus_clicked()
{
    bluetoothdevice *dev = manager ? manager->device() : nullptr;
    if (dev && dev->deviceType() == bluetoothdevice::Treadmill) {
        auto *t = static_cast<treadmill *>(dev);
        t->changeInclination(heldIncline(t->currentInclination() - 0.5));
    }
}

void MainWindow::on_inclinationPlus_clicked()
{
    bluetoothdevice *dev = manager ? manager->device() : nullptr;
    if (dev && dev->deviceType() == bluetoothdevice::Treadmill) {
        auto *t = static_cast<treadmill *>(dev);
        t->changeInclination(heldIncline(t->currentInclination() + 0.5));
    }
}

void MainWindow::on_resistanceMinus_clicked()
{
    bluetoothdevice *dev = manager ? manager->device() : nullptr;
    if (dev && dev->deviceType() == bluetoothdevice::Bike) {
        auto *b = static_cast<bike *>(dev);
        b->changeResistance(heldResistance(b->currentResistance() - 1));
    }
}

void MainWindow::on_resistancePlus_clicked()
{
    bluetoothdevice *dev = manager ? manager->device() : nullptr;
    if (dev && dev->deviceType() == bluetoothdevice::Bike) {
        auto *b = static_cast<bike *>(dev);
        b->changeResistance(heldResistance(b->currentResistance() + 1));
    }
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    // The window is the whole program: a stray Escape must not end a workout and drop the
    // training application. Closing it stays with the window's close button.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
