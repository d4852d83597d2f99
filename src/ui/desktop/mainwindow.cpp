#include "mainwindow.h"

#include "bike.h"
#include "bluetooth.h"
#include "cellgrid.h"
#include "charts.h"
#include "heartstrap.h"
#include "programfile.h"
#include "programloader.h"
#include "programprogress.h"
#include "requestlimits.h"
#include "session.h"
#include "touchtarget.h"
#include "trainprogram.h"
#include "trainrow.h"
#include "treadmill.h"
#include "ui_mainwindow.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"
#include "workoutrecorder.h"

#include <QDateTime>
#include <QDebug>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QStyledItemDelegate>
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

// A check box cell that a finger ticks wherever it lands in the cell.
class wholecellcheck : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (!(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled))
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            return static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        if (event->type() != QEvent::MouseButtonRelease)
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->pos()))
            return false;
        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
};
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
    setWindowFlags(windowFlags() | Qt::WindowMinMaxButtonsHint);

    // The values and the program's figures in as many columns as the width takes.
    statusCells = new cellgrid(ui->groupBox);
    statusCells->setObjectName(QStringLiteral("statusCells"));
    statusCells->setSpacing(4);
    for (QFrame *f : {ui->frameSpeed, ui->frameInclination, ui->frameResistance, ui->frameMovingTime, ui->frameOdometer,
                      ui->framePace, ui->frameHeart, ui->frameWatt, ui->frameCadence, ui->frameCalories,
                      ui->frameElevation, ui->frameFan}) {
        ui->verticalLayoutStatus->removeWidget(f);
        statusCells->addCell(f);
    }
    ui->verticalLayoutStatus->addWidget(statusCells);
    programCells = new cellgrid(ui->groupTrain);
    programCells->setObjectName(QStringLiteral("programCells"));
    programCells->setSpacing(4);
    for (QFrame *f : {ui->frameProgramRow, ui->frameProgramRowLeft, ui->frameProgramLeft, ui->frameProgramNext,
                      ui->frameProgramDistanceLeft, ui->frameProgramElapsed, ui->frameProgramRowElapsed,
                      ui->frameProgramDuration, ui->frameProgramTotalDistance}) {
        ui->verticalLayoutTrain->removeWidget(f);
        programCells->addCell(f);
    }
    ui->verticalLayoutTrain->insertWidget(ui->verticalLayoutTrain->indexOf(ui->tableWidget) + 1, programCells);

    this->manager = manager;
    statusBar = new QStatusBar(this);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setSizeGripEnabled(false);
    ui->verticalLayoutMain->addWidget(statusBar);
    if (manager) {
        // Where the bridge stands with the adapter, the stack and the machine, always in view.
        auto *stackState = new QLabel(manager->stateText(), statusBar);
        stackState->setObjectName(QStringLiteral("stackState"));
        statusBar->addPermanentWidget(stackState);
        connect(manager, &bluetooth::stateChanged, stackState,
                [stackState](bluetooth::bridgestate now) { stackState->setText(bluetooth::stateText(now)); });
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

    fitForFingers();
    fitToScreen();

    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &MainWindow::update);
    refreshTimer->start(1000);
    update();
}

void MainWindow::fitForFingers()
{
    const int finger = touchtarget::pixels(screen());
    // Never squeezed below what their text and image need, whatever room is left.
    // The table's own corner button is the table's business.
    for (QAbstractButton *b : findChildren<QAbstractButton *>())
        if (!qobject_cast<QAbstractItemView *>(b->parentWidget()))
            b->setMinimumSize(b->sizeHint().expandedTo(QSize(finger, finger)));
    // The steps are square, as wide as a finger and no wider.
    for (QPushButton *b : {ui->speedMinus, ui->speedPlus, ui->inclinationMinus, ui->inclinationPlus,
                           ui->resistanceMinus, ui->resistancePlus, ui->fanSpeedMinus, ui->fanSpeedPlus})
        b->setFixedSize(finger, finger);
    ui->weight->setMinimumHeight(finger);
    ui->difficulty->setMinimumHeight(finger);
    ui->fanBar->setMinimumHeight(finger * 2 / 3);

    // Rows a finger can pick, and every header readable: a column is never narrower than its title.
    QTableWidget *table = ui->tableWidget;
    table->verticalHeader()->setDefaultSectionSize(finger);
    QHeaderView *header = table->horizontalHeader();
    for (int column = 0; column < table->columnCount(); ++column)
        header->resizeSection(column, qMax(header->defaultSectionSize(), header->sectionSizeHint(column)));
    table->setMinimumHeight(header->sizeHint().height() + 3 * finger + 2 * table->frameWidth());
    // The box of "Train me!" a finger big, with room for it above the frame.
    ui->groupTrain->setStyleSheet(
        QStringLiteral("QGroupBox#groupTrain { border: 1px solid palette(dark); border-radius: 2px; margin-top: %1px; "
                       "padding-top: 2px; }"
                       "QGroupBox#groupTrain::title { subcontrol-origin: margin; subcontrol-position: top left; "
                       "padding: 0px 4px; }"
                       "QGroupBox#groupTrain::indicator { width: %2px; height: %2px; }")
            .arg(finger + 2)
            .arg(finger));
    // A tap anywhere in a Force Speed cell ticks it, not only on its small box.
    table->setItemDelegateForColumn(3, new wholecellcheck(table));
}

void MainWindow::fitToScreen()
{
    // The form's size where the screen has room for it, the whole screen where it has not: a
    // window taller than a 1024 x 768 screen would hide Start and Stop under the panel.
    const QScreen *s = screen();
    if (!s)
        return;
    const QRect room = s->availableGeometry();
    // What the title bar and the frame take, which a window that is not shown yet cannot ask.
    const QSize frame(16, 48);
    if (width() + frame.width() <= room.width() && height() + frame.height() <= room.height())
        return;
    resize(size().boundedTo(room.size() - frame).expandedTo(minimumSizeHint()));
    setWindowState(windowState() | Qt::WindowMaximized);
}

void MainWindow::showFamily(int type)
{
    if (type == shownFamily)
        return;
    shownFamily = type;
    const bool treadmillValues = type != bluetoothdevice::Bike;
    const bool bikeValues = type != bluetoothdevice::Treadmill;
    // A machine's own values only: a bike has no inclination or pace, a treadmill no cadence.
    for (QFrame *f : {ui->frameInclination, ui->framePace, ui->frameElevation})
        statusCells->setCellVisible(f, treadmillValues);
    for (QFrame *f : {ui->frameResistance, ui->frameCadence})
        statusCells->setCellVisible(f, bikeValues);
    const QString machine = type == bluetoothdevice::Bike ? QStringLiteral("Bike") : QStringLiteral("Treadmill");
    ui->groupBox->setTitle(machine + QStringLiteral(" Status"));
    ui->connectionToTreadmill->setText(machine + QStringLiteral(" Connection Status"));
}

void MainWindow::update()
{
    bluetoothdevice *dev = manager ? manager->device() : nullptr;
    if (!dev) {
        ui->connectionToTreadmill->setEnabled(false);
        ui->connectionToZwift->setEnabled(false);
        return;
    }
    showFamily(dev->deviceType());

    ui->speed->setText(QString::number(dev->currentSpeed(), 'f', 2));
    ui->heartrate->setText(QString::number(dev->currentHeart()));
    ui->odometer->setText(QString::number(dev->odometer(), 'f', 2));
    ui->calories->setText(QString::number(dev->calories(), 'f', 0));
    ui->fanBar->setValue(dev->fanSpeed());
    // The drivers count only the seconds in which the machine moves.
    ui->movingTime->setText(programprogress::clock(int(dev->elapsedSeconds)));
    // The strap's name while its value is the one shown.
    const heartstrap *strap = manager->strap();
    const QString strapName = strap && dev->carried().heart.strapInUse() ? strap->name() : QString();
    ui->labelHeart->setText(strapName.isEmpty()
                                ? QStringLiteral("Heart rate (bpm):")
                                : QStringLiteral("Heart rate (bpm), ") +
                                      fontMetrics().elidedText(strapName, Qt::ElideRight, 200) + QStringLiteral(":"));

    double watts = 0;
    double inclination = 0;
    int8_t resistance = 0;
    double pace = 0;
    QObject *virtualDevice = dev->VirtualDevice();
    bool clientConnected = false;
    int applications = 0;

    if (dev->deviceType() == bluetoothdevice::Treadmill) {
        auto *t = static_cast<treadmill *>(dev);
        pace = SessionLine::paceSeconds(t->currentSpeed());
        watts = t->watts(ui->weight->text().toDouble());
        ui->pace->setText(t->currentPace().toString(QStringLiteral("m:ss")));
        ui->watt->setText(QString::number(watts, 'f', 0));
        ui->inclination->setText(QString::number(t->currentInclination(), 'f', 1));
        ui->elevationGain->setText(QString::number(t->elevationGain(), 'f', 1));
        inclination = t->currentInclination();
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

    const programprogress progress = programprogress::of(program);
    if (program) {
        ui->trainProgramElapsedTime->setText(program->totalElapsedTime().toString(QStringLiteral("hh:mm:ss")));
        ui->trainProgramCurrentRowElapsedTime->setText(
            program->currentRowElapsedTime().toString(QStringLiteral("hh:mm:ss")));
        ui->trainProgramDuration->setText(program->duration().toString(QStringLiteral("hh:mm:ss")));
        const double distance = program->totalDistance();
        ui->trainProgramTotalDistance->setText(distance > 0 ? general(distance) : QStringLiteral("N/A"));
    }
    showProgress(progress);

    const bool machineConnected = dev->connected();
    ui->connectionToTreadmill->setEnabled(machineConnected);
    ui->connectionToZwift->setEnabled(machineConnected && virtualDevice && clientConnected);
    // Several applications at once: the indicator says how many.
    const QString caption = QStringLiteral("Zwift Connection Status");
    ui->connectionToZwift->setText(clientConnected && applications > 1
                                       ? caption + QStringLiteral(" (") + QString::number(applications) +
                                             QStringLiteral(")")
                                       : caption);

    SessionLine sample(dev->currentSpeed(), inclination, dev->odometer(), uint16_t(std::clamp(watts, 0.0, 65535.0)),
                       resistance, dev->currentHeart(), pace, QDateTime::currentMSecsSinceEpoch());
    sample.targetSpeed = progress.targetSpeed();
    sample.targetInclination = progress.targetInclination();
    session.append(sample);

    if (ui->chart->isChecked()) {
        if (!Charts) {
            Charts = new charts(this);
            Charts->show();
        }
        Charts->update();
    }
}

void MainWindow::showProgress(const programprogress &p)
{
    const QString none = QStringLiteral("-");
    if (!p.loaded) {
        for (QLineEdit *f : {ui->trainProgramRow, ui->trainProgramRowLeft, ui->trainProgramLeft, ui->trainProgramNext,
                             ui->trainProgramDistanceLeft})
            f->setText(none);
        return;
    }
    ui->trainProgramRow->setText(p.ended ? QStringLiteral("done")
                                         : QString::number(p.row) + QStringLiteral(" of ") + QString::number(p.rows));
    ui->trainProgramRowLeft->setText(programprogress::clock(p.rowLeft));
    ui->trainProgramLeft->setText(programprogress::clock(p.programLeft));
    ui->trainProgramNext->setText(p.hasNext ? programprogress::targets(p.next) : none);
    ui->trainProgramDistanceLeft->setText(p.distanceLeftKm >= 0 ? QString::number(p.distanceLeftKm, 'f', 2) : none);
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
    const QString filename = QFileDialog::getSaveFileName(
        this, QStringLiteral("Save File"), QStringLiteral("train.xml"), QStringLiteral("Train Program (*.xml)"));
    if (!filename.isEmpty() && program)
        program->save(filename);
}

void MainWindow::on_load_clicked()
{
    const QString filename = QFileDialog::getOpenFileName(
        this, QStringLiteral("Open File"), QStringLiteral("train.xml"), QStringLiteral("Train Program (*.xml *.gpx)"));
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
