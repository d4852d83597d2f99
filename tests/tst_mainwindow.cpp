// The desktop window on the offscreen platform: the program table, difficulty, Reset, loading and
// saving, the refresh with its number formats and indicators, and the commands to the machine.
#include "airscope.h"
#include "bike.h"
#include "bluetooth.h"
#include "charts.h"
#include "diskfile.h"
#include "leperipheral.h"
#include "logcapture.h"
#include "mainwindow.h"
#include "programloader.h"
#include "programrun.h"
#include "requestvalues.h"
#include "samplepair.h"
#include "simheartstrap.h"
#include "simradio.h"
#include "simtrainingapp.h"
#include "touchtarget.h"
#include "trackfile.h"
#include "trainprogram.h"
#include "trainrow.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"
#include "widgetwarnings.h"
#include "workoutfiles.h"
#include "workoutrecorder.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QStyleOption>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <memory>

// A treadmill whose values and link state the test sets; it records the fan levels it is sent.
class windowtreadmill : public treadmill
{
    Q_OBJECT
public:
    // What connected() answers. It starts false, so a driver can be present while its link is
    // down.
    bool linkUp = false;
    // Not owned. A test that sets it must clear it before the object goes, because the window asks
    // for it at each refresh.
    QObject *virtualDevice = nullptr;
    QList<int> fanLevels;

    bool connected() override { return linkUp; }
    QObject *VirtualDevice() override { return virtualDevice; }
    // Records the level as it comes, without limiting it, so a value that wrapped round in 8 bits
    // stays visible.
    void changeFanSpeed(uint8_t speed) override { fanLevels << speed; }

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &) override {}
};

// The bike counterpart, with a settable power in place of a computed one so that a test can choose
// a figure above 255.
class windowbike : public bike
{
    Q_OBJECT
public:
    bool linkUp = false;
    uint16_t power = 0;
    QObject *virtualDevice = nullptr;

    bool connected() override { return linkUp; }
    QObject *VirtualDevice() override { return virtualDevice; }
    uint16_t watts() override { return power; }

public slots:
    void deviceDiscovered(const QBluetoothDeviceInfo &) override {}
};

class tst_mainwindow : public QObject
{
    Q_OBJECT

    airscope air;
    // Stays null in a test without a machine; deleting a null pointer in cleanup() does nothing.
    sampleperipheral *machine = nullptr;
    bluetooth *manager = nullptr;
    QTemporaryDir dir;
    widgetwarnings *warnings = nullptr;

    // A manager whose current driver is the given fake, handed over as a real scan would.
    bluetoothdevice *withMachine(const QString &name, bluetoothdevice *driver)
    {
        // Handed over once: a later scan after the driver's loss finds nothing to create.
        auto handed = std::make_shared<bool>(false);
        machine = new sampleperipheral(name);
        manager = new bluetooth(false, QString());
        manager->setDriverFactory([driver, handed](devicefamily, const bluetooth &) -> bluetoothdevice * {
            if (*handed)
                return nullptr;
            *handed = true;
            return driver;
        });
        QSignalSpy connected(manager, &bluetooth::deviceConnected);
        if (!connected.wait(3000))
            return nullptr;
        return manager->device();
    }

    void withoutMachine() { manager = new bluetooth(false, QString()); }

    // The widgets are found by their object names in the form. A renamed widget gives null here,
    // and the helpers use the result without checking it.
    static QTableWidget *table(MainWindow &w) { return w.findChild<QTableWidget *>(QStringLiteral("tableWidget")); }
    static QString text(MainWindow &w, const char *name)
    {
        return w.findChild<QLineEdit *>(QString::fromLatin1(name))->text();
    }
    static QPushButton *button(QWidget &w, const char *name)
    {
        return w.findChild<QPushButton *>(QString::fromLatin1(name));
    }
    // Types into a cell as the user does: the cell becomes current, then its text changes.
    static void type(MainWindow &w, int row, int column, const QString &value)
    {
        QTableWidget *t = table(w);
        t->setCurrentCell(row, column);
        // The window reacts to the changed item during this call: it collects the rows and may
        // append one, so a test can check the outcome right away.
        t->item(row, column)->setText(value);
    }
    static QString cell(MainWindow &w, int row, int column) { return table(w)->item(row, column)->text(); }
    // The table's rows in the compact form of describe(), read as the window reads them.
    static QString shownRows(MainWindow &w)
    {
        QList<trainrow> rows;
        for (int i = 0; i < table(w)->rowCount(); ++i) {
            trainrow r;
            // A cell that is not a full hh:mm:ss gives an invalid time, so an incomplete duration
            // shows as a difference when the rows are compared.
            r.duration = QTime::fromString(cell(w, i, 0), QStringLiteral("hh:mm:ss"));
            r.speed = cell(w, i, 1).toDouble();
            r.inclination = cell(w, i, 2).toDouble();
            r.forcespeed = table(w)->item(i, 3)->checkState() == Qt::Checked;
            rows << r;
        }
        return describe(rows);
    }

    // Writes the rows through the program's own save() and returns the path. The folder is shared
    // by all tests of the class, so names are chosen per test.
    QString programFile(const QString &name, const QList<trainrow> &rows)
    {
        trainprogram p(rows, nullptr);
        const QString path = dir.filePath(name);
        p.save(path);
        return path;
    }

    // The window reads a program file away from the event loop: true once it is read and shown.
    static bool read(MainWindow &w)
    {
        auto *loader = w.findChild<programloader *>();
        return loader && QTest::qWaitFor([loader] { return !loader->busy(); }, 10000);
    }

    static trainrow row(int seconds, double speed, double inclination, bool force)
    {
        trainrow r;
        // The duration is a time of day counted from midnight: 90 seconds become 00:01:30. A day
        // or more would wrap round to the start.
        r.duration = QTime(0, 0, 0).addSecs(seconds);
        r.speed = speed;
        r.inclination = inclination;
        r.forcespeed = force;
        return r;
    }

    // Where a press takes effect on the control: a check box's box and text, a checkable group's
    // box and title, anything else all of it.
    static QRect pressRect(QWidget *c)
    {
        if (auto *box = qobject_cast<QCheckBox *>(c)) {
            QStyleOptionButton opt;
            opt.initFrom(box);
            opt.text = box->text();
            opt.icon = box->icon();
            opt.iconSize = box->iconSize();
            return box->style()->subElementRect(QStyle::SE_CheckBoxClickRect, &opt, box);
        }
        if (auto *group = qobject_cast<QGroupBox *>(c)) {
            QStyleOptionGroupBox opt;
            opt.initFrom(group);
            opt.text = group->title();
            opt.lineWidth = 1;
            opt.textAlignment = group->alignment();
            opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxCheckBox | QStyle::SC_GroupBoxLabel;
            const QRect tick =
                group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxCheckBox, group);
            const QRect title =
                group->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, group);
            return tick.united(title);
        }
        return c->rect();
    }

    // Every button and field of a shown window, each scrolled into view as a finger would scroll
    // to it: what keeps one from a finger on a screen of this size. Inside the screen, inside its
    // scroll area's view, the one a press at its middle reaches, and, where the finger presses,
    // at least 9 mm both ways.
    static QStringList untappable(QWidget &w, const QSize &screen, int *count)
    {
        QStringList problems;
        const int finger = touchtarget::pixels(w.screen());
        auto *scroll = w.findChild<QScrollArea *>();
        for (QWidget *c : w.findChildren<QWidget *>()) {
            auto *group = qobject_cast<QGroupBox *>(c);
            const bool pressed = qobject_cast<QAbstractButton *>(c) || qobject_cast<QSlider *>(c) ||
                                 (group && group->isCheckable()) ||
                                 (qobject_cast<QLineEdit *>(c) && !static_cast<QLineEdit *>(c)->isReadOnly());
            const bool shown = pressed || qobject_cast<QLineEdit *>(c) || qobject_cast<QTableWidget *>(c);
            // The table's corner button is part of the table.
            if (!shown || !c->isVisibleTo(&w) || qobject_cast<QAbstractItemView *>(c->parentWidget()))
                continue;
            ++*count;
            const QRect press = pressRect(c);
            if (scroll && scroll->widget()->isAncestorOf(c)) {
                // The whole of a small control, the top of a tall one.
                showInView(scroll, c, press);
                const QRect inView(c->mapTo(scroll->viewport(), press.topLeft()),
                                   press.size().boundedTo(scroll->viewport()->size()));
                if (!scroll->viewport()->rect().contains(inView))
                    problems << c->objectName() + " is cut off by the scroll area";
            }
            const QRect onWindow(c->mapTo(&w, QPoint(0, 0)), c->size());
            const QString where = QString(" at %1,%2 %3 x %4")
                                      .arg(onWindow.x())
                                      .arg(onWindow.y())
                                      .arg(onWindow.width())
                                      .arg(onWindow.height());
            if (!QRect(QPoint(0, 0), screen).contains(onWindow.topLeft() + press.topLeft()) ||
                !QRect(QPoint(0, 0), screen).contains(onWindow.topLeft() + press.bottomRight()))
                problems << c->objectName() + where + " is not inside the screen";
            const QPoint middle = c->mapTo(&w, press.center());
            QWidget *hit = w.childAt(middle);
            if (hit != c && !c->isAncestorOf(hit))
                problems << c->objectName() + where + " is under " +
                                (hit ? hit->objectName() : QStringLiteral("nothing"));
            if (pressed && (press.width() < finger || press.height() < finger))
                problems << c->objectName() + where + " takes a press on " + QString::number(press.width()) + " x " +
                                QString::number(press.height()) + ", less than " + QString::number(finger);
        }
        return problems;
    }

    // Scrolls as a finger would until where the control takes a press is in the view, or as much
    // of it as the view holds.
    static void showInView(QScrollArea *scroll, QWidget *c, const QRect &press)
    {
        const QPoint middle = c->mapTo(scroll->widget(), press.center());
        const QSize view = scroll->viewport()->size();
        scroll->ensureVisible(middle.x(), middle.y(), qMin(press.width() / 2 + 1, view.width() / 2),
                              qMin(press.height() / 2 + 1, view.height() / 2));
        if (middle.y() - press.height() / 2 < scroll->verticalScrollBar()->value())
            scroll->verticalScrollBar()->setValue(middle.y() - press.height() / 2);
        QCoreApplication::processEvents();
    }

    // A press at the middle of where the control takes one, delivered by the window to whatever
    // is there.
    static void press(QWidget &w, QWidget *c)
    {
        const QRect where = pressRect(c);
        if (auto *scroll = w.findChild<QScrollArea *>())
            if (scroll->widget()->isAncestorOf(c))
                showInView(scroll, c, where);
        QCoreApplication::processEvents();
        QTest::mouseClick(w.windowHandle(), Qt::LeftButton, Qt::NoModifier, c->mapTo(&w, where.center()));
    }

private slots:
    void init()
    {
        // Created before everything else, so that messages from building the manager and the
        // window are collected too.
        warnings = new widgetwarnings;
        air.renew()->setLatency(1);
    }

    void cleanup()
    {
        delete manager;
        manager = nullptr;
        delete machine;
        machine = nullptr;
        air.reset();
        // The window and its dialogs print no warnings of their own, whatever the test did.
        const QStringList printed = warnings->messages();
        delete warnings;
        warnings = nullptr;
        QVERIFY2(printed.isEmpty(), qPrintable(printed.join(QLatin1Char('\n'))));
    }

    void theForm()
    {
        withoutMachine();
        MainWindow w(manager);
        QCOMPARE(w.windowTitle(), QString("Kestrun"));
        // The form is bigger than the offscreen screen (800 x 600): the window fills that instead.
        const QRect room = w.screen()->availableGeometry();
        QVERIFY2(w.width() <= room.width() && w.height() <= room.height(),
                 qPrintable(QString("%1 x %2").arg(w.width()).arg(w.height())));
        QVERIFY(w.windowState() & Qt::WindowMaximized);
        QVERIFY(!w.windowIcon().isNull());
        QVERIFY(!button(w, "connectionToTreadmill")->isEnabled());
        QVERIFY(!button(w, "connectionToZwift")->isEnabled());
        QVERIFY(button(w, "chart")->isCheckable());
        QCOMPARE(button(w, "stop")->text(), QString("S&top"));
        QCOMPARE(button(w, "start")->iconSize(), QSize(64, 64));
        auto *train = w.findChild<QGroupBox *>(QStringLiteral("groupTrain"));
        QVERIFY(train->isCheckable());
        QVERIFY(!train->isChecked());
        QCOMPARE(table(w)->columnCount(), 4);
        QCOMPARE(table(w)->rowCount(), 0);
        QCOMPARE(table(w)->horizontalHeaderItem(0)->text(), QString("Duration (h:m:s)"));
        QCOMPARE(table(w)->horizontalHeaderItem(2)->text(), QString("Inclination (%)"));
        QCOMPARE(table(w)->horizontalHeaderItem(3)->text(), QString("Force Speed"));
        auto *difficulty = w.findChild<QSlider *>(QStringLiteral("difficulty"));
        QCOMPARE(difficulty->minimum(), 1);
        QCOMPARE(difficulty->maximum(), 100);
        QCOMPARE(difficulty->value(), 50);
        QCOMPARE(difficulty->toolTip(), QString("50%"));
        QCOMPARE(text(w, "weight"), QString("70.0"));
        QCOMPARE(text(w, "trainProgramElapsedTime"), QString("00:00:00"));
        QCOMPARE(w.findChild<QProgressBar *>(QStringLiteral("fanBar"))->maximum(), 5);
        // Every icon of the form is drawn from the resources.
        for (QLabel *label : w.findChildren<QLabel *>()) {
            if (label->objectName().endsWith(QLatin1String("Icon")))
                QVERIFY2(!label->pixmap(Qt::ReturnByValue).isNull(), qPrintable(label->objectName()));
        }
        QVERIFY(w.program);
        QVERIFY(w.program->rows.isEmpty());
    }

    // The status bar shows where the bridge stands with the adapter, the stack and the machine.
    void stackStateShown()
    {
        withoutMachine();
        MainWindow w(manager);
        auto *state = w.findChild<QLabel *>(QStringLiteral("stackState"));
        QVERIFY(state);
        QCOMPARE(state->text(), QStringLiteral("searching for the machine"));
        air->setAdapterPowered(false);
        QTRY_COMPARE(state->text(), QStringLiteral("Bluetooth adapter off"));
        air->setAdapterPowered(true);
        QTRY_COMPARE(state->text(), QStringLiteral("searching for the machine"));
    }

    void durationCompletion_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("5:00") << "5:00"
                              << "00:05:00";
        QTest::newRow("90") << "90"
                            << "";
        QTest::newRow("1:02:03") << "1:02:03"
                                 << "01:02:03";
        QTest::newRow("12:34") << "12:34"
                               << "00:12:34";
        QTest::newRow("2:30") << "2:30"
                              << "00:02:30";
        QTest::newRow("hh:mm") << "01:30"
                               << "00:01:30";
        QTest::newRow("complete") << "00:10:00"
                                  << "00:10:00";
    }

    void durationCompletion()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        withoutMachine();
        MainWindow w(manager);
        w.addEmptyRow();
        type(w, 0, 0, typed);
        QCOMPARE(cell(w, 0, 0), shown);
        // The row was collected with what the cell reads, even when that is not a time.
        QCOMPARE(w.program->rows.size(), 1);
        // An emptied cell gives an invalid time. That differs from 00:00:00, the value that ends
        // the collection, so the row still counts.
        QCOMPARE(w.program->rows.first().duration.isValid(), !shown.isEmpty());
        if (!shown.isEmpty())
            QCOMPARE(w.program->rows.first().duration.toString("hh:mm:ss"), shown);
    }

    void editingTheLastRowAppendsTheDefaultRow()
    {
        withoutMachine();
        MainWindow w(manager);
        w.addEmptyRow();
        QCOMPARE(table(w)->rowCount(), 1);
        // Any cell of the last row will do; here the speed changes while the duration is still
        // unset.
        type(w, 0, 1, QStringLiteral("12"));
        QCOMPARE(table(w)->rowCount(), 2);
        QCOMPARE(cell(w, 1, 0), QString("00:00:00"));
        QCOMPARE(cell(w, 1, 1), QString("10"));
        QCOMPARE(cell(w, 1, 2), QString("0"));
        QCOMPARE(table(w)->item(1, 3)->checkState(), Qt::Checked);
        QCOMPARE(table(w)->item(1, 0)->textAlignment(), int(Qt::AlignHCenter | Qt::AlignVCenter));

        // Row 0 still reads 00:00:00, so it ends the collection and the empty program stays.
        QPointer<trainprogram> before = w.program;
        QVERIFY(before->rows.isEmpty());
        // A row above the last one appends nothing.
        type(w, 0, 2, QStringLiteral("3"));
        QCOMPARE(table(w)->rowCount(), 2);
        // A QPointer turns null when its object is deleted. Together with the comparison below it
        // proves that the same program was kept, not a new one at the same address.
        QVERIFY(before);
        QCOMPARE(w.program, before.data());

        // An emptied cell in the last row appends nothing either.
        type(w, 1, 1, QString());
        QCOMPARE(table(w)->rowCount(), 2);
    }

    void collectionStopsAtTheFirstUnsetDuration()
    {
        withoutMachine();
        MainWindow w(manager);
        w.addEmptyRow();
        type(w, 0, 0, QStringLiteral("1:00"));
        // Completing the duration was an edit of the last row, so a default row already stands
        // below it.
        QCOMPARE(table(w)->rowCount(), 2);
        type(w, 0, 1, QStringLiteral("8.5"));
        type(w, 0, 2, QStringLiteral("1.5"));
        // A changed check mark is collected like a changed text, as the false forcespeed below
        // shows.
        table(w)->item(0, 3)->setCheckState(Qt::Unchecked);
        // Row 1 keeps 00:00:00; row 2 after it is never read.
        type(w, 1, 1, QStringLiteral("9"));
        QCOMPARE(table(w)->rowCount(), 3);
        type(w, 2, 0, QStringLiteral("2:00"));

        QCOMPARE(w.program->rows.size(), 1);
        const trainrow &r = w.program->rows.first();
        QCOMPARE(r.duration, QTime(0, 1, 0));
        QCOMPARE(r.speed, 8.5);
        QCOMPARE(r.inclination, 1.5);
        QVERIFY(!r.forcespeed);
        // baseRows keeps the rows as typed; the difficulty slider scales from them.
        QCOMPARE(w.program->baseRows.size(), 1);
        // Editing replaces the program but does not set it going.
        QVERIFY(!w.program->started);
        QVERIFY(w.program->enabled);

        // Setting row 1's duration lets the collection reach row 2.
        type(w, 1, 0, QStringLiteral("0:30"));
        // The edit in row 2 had appended row 3, which still reads 00:00:00 and now ends the
        // collection after three rows.
        QCOMPARE(w.program->rows.size(), 3);
        QCOMPARE(w.program->rows.at(1).duration, QTime(0, 0, 30));
        QCOMPARE(w.program->rows.at(1).speed, 9.0);
        QVERIFY(w.program->rows.at(1).forcespeed);
        QCOMPARE(w.program->rows.at(2).duration, QTime(0, 2, 0));
    }

    void difficultyScalesFromTheBaseRows()
    {
        withoutMachine();
        MainWindow w(manager);
        w.addEmptyRow();
        type(w, 0, 1, QStringLiteral("10"));
        type(w, 0, 2, QStringLiteral("2"));
        // The duration is typed last: until then row 0 reads 00:00:00 and nothing is collected, so
        // the program is made once with both figures in place.
        type(w, 0, 0, QStringLiteral("5:00"));
        QCOMPARE(w.program->rows.size(), 1);

        auto *difficulty = w.findChild<QSlider *>(QStringLiteral("difficulty"));
        // The factor is the slider's value divided by 50, so 75 gives 1.5: speed 10 becomes 15 and
        // inclination 2 becomes 3. baseRows must keep its 10.
        difficulty->setValue(75);
        QCOMPARE(w.program->rows.first().speed, 15.0);
        QCOMPARE(w.program->rows.first().inclination, 3.0);
        QCOMPARE(w.program->baseRows.first().speed, 10.0);
        QCOMPARE(cell(w, 0, 1), QString("15"));
        QCOMPARE(cell(w, 0, 2), QString("3"));
        QCOMPARE(difficulty->toolTip(), QString("75%"));
        // The table writes above were the window's own: the program was changed in place.
        QCOMPARE(w.program->rows.size(), 1);

        // At 50 the factor is 1 and the typed figures return exactly. Scaling the already scaled
        // 15 by 1 would have left it at 15.
        difficulty->setValue(50);
        QCOMPARE(w.program->rows.first().speed, 10.0);
        QCOMPARE(w.program->rows.first().inclination, 2.0);
        QCOMPARE(cell(w, 0, 1), QString("10"));
        QCOMPARE(cell(w, 0, 2), QString("2"));
        QCOMPARE(difficulty->toolTip(), QString("50%"));

        // The lowest position gives 1/50, so the speed is 0.2 and never quite 0.
        difficulty->setValue(1);
        QCOMPARE(w.program->rows.first().speed, 10.0 * 0.02);
    }

    void resetIsRefusedWhileTheMachineMoves()
    {
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        const QString file = programFile(QStringLiteral("two.xml"), {row(60, 10, 1, true), row(120, 8, 0, false)});
        MainWindow w(manager, file);
        QVERIFY(read(w));
        QCOMPARE(table(w)->rowCount(), 2);
        QPointer<trainprogram> loaded = w.program;

        t->speedKmh = 6;
        QTest::mouseClick(button(w, "reset"), Qt::LeftButton);
        QCOMPARE(w.program, loaded);
        QCOMPARE(table(w)->rowCount(), 2);
        QCOMPARE(cell(w, 0, 0), QString("00:01:00"));

        t->speedKmh = 0;
        QTest::mouseClick(button(w, "reset"), Qt::LeftButton);
        QVERIFY(!loaded); // replaced, not kept
        QVERIFY(w.program->rows.isEmpty());
        QCOMPARE(table(w)->rowCount(), 3);
        for (int k = 0; k < 2; ++k) {
            QCOMPARE(cell(w, k, 0), QString("00:00:00"));
            QCOMPARE(cell(w, k, 1), QString("0"));
            QCOMPARE(cell(w, k, 2), QString("0"));
        }
        QCOMPARE(table(w)->item(0, 3)->checkState(), Qt::Checked);
        QCOMPARE(table(w)->item(1, 3)->checkState(), Qt::Unchecked);
        QCOMPARE(cell(w, 2, 1), QString("10"));
    }

    void totalDistance_data()
    {
        QTest::addColumn<bool>("secondForced");
        QTest::addColumn<QString>("shown");
        // 60 seconds at 10 km/h are 0.166667 km and 120 seconds at 12 km/h are 0.4 km, together
        // 0.566667.
        QTest::newRow("every row forces its speed") << true << "0.566667";
        // Where one row leaves the speed to the user, its distance cannot be known ahead, so there
        // is no total at all.
        QTest::newRow("a row without forced speed") << false << "N/A";
    }

    void totalDistance()
    {
        QFETCH(bool, secondForced);
        QFETCH(QString, shown);
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        const QString file =
            programFile(QStringLiteral("d.xml"), {row(60, 10, 1, true), row(120, 12, 0, secondForced)});
        MainWindow w(manager, file);
        QVERIFY(read(w));
        w.update();
        QCOMPARE(text(w, "trainProgramTotalDistance"), shown);
        QCOMPARE(text(w, "trainProgramDuration"), QString("00:03:00"));
        QCOMPARE(text(w, "trainProgramElapsedTime"), QString("00:00:00"));
    }

    void loadingChoosesBySuffix()
    {
        logcapture log;
        log.clear();
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        const QString file = programFile(QStringLiteral("train.xml"), {row(60, 10, 1.5, true), row(90, 8.5, 0, false)});
        MainWindow w(manager);
        auto *train = w.findChild<QGroupBox *>(QStringLiteral("groupTrain"));
        w.loadTrainProgram(file);
        QVERIFY(read(w));
        QCOMPARE(table(w)->rowCount(), 2);
        QCOMPARE(cell(w, 0, 0), QString("00:01:00"));
        QCOMPARE(cell(w, 0, 1), QString("10"));
        QCOMPARE(cell(w, 0, 2), QString("1.5"));
        QCOMPARE(table(w)->item(0, 3)->checkState(), Qt::Checked);
        QCOMPARE(cell(w, 1, 0), QString("00:01:30"));
        QCOMPARE(cell(w, 1, 1), QString("8.5"));
        QCOMPARE(table(w)->item(1, 3)->checkState(), Qt::Unchecked);
        QVERIFY(train->isChecked());
        QVERIFY(log.contains(QStringLiteral("trainProgram associated to a device")));

        // Filling the table was the window's own writing: the loaded program itself is kept.
        QPointer<trainprogram> loaded = w.program;
        QCOMPARE(loaded->rows.size(), 2);

        // A name with another ending loads nothing and changes nothing: the table, the slider and
        // the program that runs stay as they were.
        w.findChild<QSlider *>(QStringLiteral("difficulty"))->setValue(80);
        QFile::copy(file, dir.filePath(QStringLiteral("train.txt")));
        w.loadTrainProgram(dir.filePath(QStringLiteral("train.txt")));
        QVERIFY(loaded);
        QCOMPARE(w.program, loaded.data());
        QCOMPARE(w.findChild<QSlider *>(QStringLiteral("difficulty"))->value(), 80);
        QCOMPARE(loaded->rows.first().speed, 16.0);
        QCOMPARE(shownRows(w), describe(loaded->rows));

        // An empty name (Cancel) changes nothing at all.
        w.addEmptyRow();
        w.loadTrainProgram(QString());
        QCOMPARE(table(w)->rowCount(), 3);
        QCOMPARE(w.program, loaded.data());
        QCOMPARE(log.warnings(), 0);
    }

    void upperCaseEndings_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("rows");
        // The parts are the duration in seconds, the speed, the inclination and whether the speed
        // is forced.
        QTest::newRow("track") << "TRACK.GPX"
                               << "60/12/5/1";
        QTest::newRow("program") << "NEXT.XML"
                                 << "30/7/0.5/0";
    }

    // An upper-case ending reads the file as its lower-case twin would, and the table shows the
    // program that now runs.
    void upperCaseEndings()
    {
        QFETCH(QString, name);
        QFETCH(QString, rows);
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        MainWindow w(manager);
        w.loadTrainProgram(programFile(QStringLiteral("first.xml"), {row(60, 10, 1.5, true), row(90, 8.5, 0, false)}));
        QVERIFY(read(w));
        QPointer<trainprogram> first = w.program;
        w.findChild<QSlider *>(QStringLiteral("difficulty"))->setValue(80);
        const QString file = dir.filePath(name);
        QFile::remove(file);
        if (name.endsWith(QStringLiteral("GPX")))
            QVERIFY(writeFile(file, gpxDocument(straightTrack(61, 12, 10.0 / 60))));
        else
            programFile(name, {row(30, 7, 0.5, false)});

        w.loadTrainProgram(file);
        QVERIFY(read(w));
        QVERIFY(first.isNull());
        QCOMPARE(describe(w.program->rows), rows);
        QCOMPARE(shownRows(w), rows);
        QCOMPARE(w.findChild<QSlider *>(QStringLiteral("difficulty"))->value(), 50);
    }

    void startupProgram_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("rows");
        QTest::newRow("xml") << "start.xml" << 1;
        // The file holds the same valid row as the other case. Refused for its ending, it leaves
        // an empty program, an empty table and an unchecked group.
        QTest::newRow("another ending") << "start.txt" << 0;
    }

    void startupProgram()
    {
        QFETCH(QString, name);
        QFETCH(int, rows);
        withoutMachine();
        const QString file = programFile(name, {row(300, 9, 1, true)});
        MainWindow w(manager, file);
        QVERIFY(read(w));
        QVERIFY(w.program);
        QCOMPARE(w.program->rows.size(), rows);
        QCOMPARE(table(w)->rowCount(), rows);
        QCOMPARE(w.findChild<QGroupBox *>(QStringLiteral("groupTrain"))->isChecked(), rows > 0);
    }

    void savingAndLoadingThroughTheDialogs()
    {
        withoutMachine();
        MainWindow w(manager);
        w.show();
        w.addEmptyRow();
        type(w, 0, 1, QStringLiteral("11"));
        type(w, 0, 0, QStringLiteral("2:00"));
        QCOMPARE(w.program->rows.size(), 1);

        const QString saved = dir.filePath(QStringLiteral("dialog.xml"));
        QString title;
        QString filter;
        // Answers the window's file dialog as the user would once it is up.
        auto answer = [&](const QString &path) {
            QTimer::singleShot(0, [&, path] {
                QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QFileDialog *>(QApplication::activeModalWidget()), 5000);
                auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
                title = dialog->windowTitle();
                filter = dialog->nameFilters().join(QStringLiteral(";"));
                if (path.isEmpty()) {
                    dialog->reject();
                } else {
                    dialog->selectFile(path);
                    static_cast<QDialog *>(dialog)->accept(); // QFileDialog hides it
                }
            });
        };
        answer(saved);
        QTest::mouseClick(button(w, "save"), Qt::LeftButton);
        QCOMPARE(title, QString("Save File"));
        QCOMPARE(filter, QString("Train Program (*.xml)"));
        QVERIFY(QFile::exists(saved));

        w.addEmptyRow();
        type(w, 1, 0, QStringLiteral("0:10"));
        QCOMPARE(w.program->rows.size(), 2);

        answer(saved);
        QTest::mouseClick(button(w, "load"), Qt::LeftButton);
        QVERIFY(read(w));
        QCOMPARE(title, QString("Open File"));
        QCOMPARE(filter, QString("Train Program (*.xml *.gpx)"));
        QCOMPARE(w.program->rows.size(), 1);
        QCOMPARE(w.program->rows.first().speed, 11.0);
        QCOMPARE(table(w)->rowCount(), 1);

        // Cancel loads nothing and keeps the table.
        QPointer<trainprogram> kept = w.program;
        answer(QString());
        QTest::mouseClick(button(w, "load"), Qt::LeftButton);
        QVERIFY(kept);
        QCOMPARE(w.program, kept.data());
        QCOMPARE(table(w)->rowCount(), 1);
    }

    void withoutADriverOnlyStartRestartsTheProgram()
    {
        withoutMachine();
        MainWindow w(manager);
        // Figures that a new start would clear, so a button that restarts the program by mistake
        // is noticed.
        w.program->elapsedSeconds = 42;
        w.program->tickCount = 42;
        w.program->currentRow = 3;
        w.program->started = false;
        for (const char *name : {"speedPlus", "speedMinus", "inclinationPlus", "inclinationMinus", "resistancePlus",
                                 "resistanceMinus", "fanSpeedPlus", "fanSpeedMinus", "stop"})
            QTest::mouseClick(button(w, name), Qt::LeftButton);
        QVERIFY(!w.program->started);
        QCOMPARE(w.program->elapsedSeconds, 42u);

        // Start is the one button that works on the program itself, so it takes effect with no
        // machine: the counters return to 0 and the program runs.
        QTest::mouseClick(button(w, "start"), Qt::LeftButton);
        QVERIFY(w.program->started);
        QCOMPARE(w.program->elapsedSeconds, 0u);
        QCOMPARE(int(w.program->currentRow), 0);

        // Without a driver the refresh only keeps the indicators off and records nothing.
        w.update();
        // No line is recorded for a moment without a machine.
        QVERIFY(w.session.isEmpty());
        QCOMPARE(text(w, "speed"), QString("0"));
        QVERIFY(!button(w, "connectionToTreadmill")->isEnabled());
    }

    void treadmillCommands()
    {
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        MainWindow w(manager);
        t->speedKmh = 8;
        t->inclinationPercent = 2;
        QTest::mouseClick(button(w, "speedPlus"), Qt::LeftButton);
        QCOMPARE(t->requestedSpeed, std::optional<double>(8.5));
        QTest::mouseClick(button(w, "speedMinus"), Qt::LeftButton);
        QCOMPARE(t->requestedSpeed, std::optional<double>(7.5));
        QTest::mouseClick(button(w, "inclinationPlus"), Qt::LeftButton);
        QCOMPARE(t->requestedInclination, std::optional<double>(2.5));
        QTest::mouseClick(button(w, "inclinationMinus"), Qt::LeftButton);
        QCOMPARE(t->requestedInclination, std::optional<double>(1.5));
        // Resistance is a bike's: the treadmill is left alone.
        QTest::mouseClick(button(w, "resistancePlus"), Qt::LeftButton);
        QCOMPARE(t->requestedSpeed, std::optional<double>(7.5));
        // The fan level is computed in 8 bits and the driver decides what it accepts.
        QTest::mouseClick(button(w, "fanSpeedMinus"), Qt::LeftButton);
        t->fanLevel = 4;
        QTest::mouseClick(button(w, "fanSpeedPlus"), Qt::LeftButton);
        QCOMPARE(t->fanLevels, QList<int>({255, 5}));

        w.program->started = false;
        QTest::mouseClick(button(w, "start"), Qt::LeftButton);
        QVERIFY(t->startRequested);
        QVERIFY(w.program->started);
        QTest::mouseClick(button(w, "stop"), Qt::LeftButton);
        QVERIFY(t->stopRequested);
        QVERIFY(w.program->started); // the program pauses by itself once the belt stands
    }

    void bikeCommands()
    {
        auto *b = new windowbike;
        QVERIFY(withMachine(QStringLiteral("Domyos-Bike-1"), b));
        MainWindow w(manager);
        b->resistanceLevel = 8;
        QTest::mouseClick(button(w, "speedPlus"), Qt::LeftButton);
        QTest::mouseClick(button(w, "inclinationPlus"), Qt::LeftButton);
        QVERIFY(!b->requestedResistance);
        QTest::mouseClick(button(w, "resistanceMinus"), Qt::LeftButton);
        QCOMPARE(b->requestedResistance, std::optional<int8_t>(7));
        QTest::mouseClick(button(w, "resistancePlus"), Qt::LeftButton);
        QCOMPARE(b->requestedResistance, std::optional<int8_t>(9));
        // The steps stop at the levels the bikes have, 1 to 15, even from a level read out of them.
        b->resistanceLevel = 1;
        QTest::mouseClick(button(w, "resistanceMinus"), Qt::LeftButton);
        QCOMPARE(b->requestedResistance, std::optional<int8_t>(1));
        b->resistanceLevel = 15;
        QTest::mouseClick(button(w, "resistancePlus"), Qt::LeftButton);
        QCOMPARE(b->requestedResistance, std::optional<int8_t>(15));
        b->resistanceLevel = 127;
        QTest::mouseClick(button(w, "resistancePlus"), Qt::LeftButton);
        QCOMPARE(b->requestedResistance, std::optional<int8_t>(15));
    }

    // Minus at a standing belt or a level belt asks for nothing below them; plus at the top asks
    // for nothing above it.
    void treadmillStepsStopAtTheMachinesEnds()
    {
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        MainWindow w(manager);
        t->speedKmh = 0.3;
        t->inclinationPercent = 0;
        QTest::mouseClick(button(w, "speedMinus"), Qt::LeftButton);
        QCOMPARE(t->requestedSpeed, std::optional<double>(0.0));
        QTest::mouseClick(button(w, "inclinationMinus"), Qt::LeftButton);
        QCOMPARE(t->requestedInclination, std::optional<double>(0.0));
        t->speedKmh = 21.8;
        t->inclinationPercent = 14.8;
        QTest::mouseClick(button(w, "speedPlus"), Qt::LeftButton);
        QCOMPARE(t->requestedSpeed, std::optional<double>(22.0));
        QTest::mouseClick(button(w, "inclinationPlus"), Qt::LeftButton);
        QCOMPARE(t->requestedInclination, std::optional<double>(15.0));
    }

    void treadmillRefresh()
    {
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        MainWindow w(manager);
        w.findChild<QLineEdit *>(QStringLiteral("weight"))->setText(QStringLiteral("75"));
        t->speedKmh = 10.456;
        t->inclinationPercent = 2.56;
        t->elevationMeters = 12.34;
        t->distanceKm = 1.234;
        t->caloriesKcal = 123.4;
        t->heartBpm = 141;
        t->fanLevel = 3;
        const int before = w.session.size();
        w.update();
        QCOMPARE(text(w, "speed"), QString("10.46"));
        QCOMPARE(text(w, "inclination"), QString("2.6"));
        QCOMPARE(text(w, "elevationGain"), QString("12.3"));
        QCOMPARE(text(w, "odometer"), QString("1.23"));
        QCOMPARE(text(w, "calories"), QString("123"));
        QCOMPARE(text(w, "heartrate"), QString("141"));
        QCOMPARE(text(w, "pace"), QString("5:44"));
        QCOMPARE(text(w, "watt"), QString::number(t->watts(75)));
        QCOMPARE(w.findChild<QProgressBar *>(QStringLiteral("fanBar"))->value(), 3);

        QCOMPARE(w.session.size(), before + 1);
        const SessionLine &s = w.session.last();
        QCOMPARE(s.speed, 10.456);
        QCOMPARE(s.inclination, 2.6); // to a tenth of a percent
        QCOMPARE(s.distance, 1.234);
        QCOMPARE(int(s.watt), int(t->watts(75)));
        QCOMPARE(int(s.resistance), 0);
        QCOMPARE(int(s.heart), 141);
        QCOMPARE(s.pace, 3600 / 10.456); // seconds a km
        QVERIFY(qAbs(s.timeMs - QDateTime::currentMSecsSinceEpoch()) < 5000);
        // No program runs: no targets.
        QVERIFY(std::isnan(s.targetSpeed) && std::isnan(s.targetInclination));

        // Half a percent is half a percent.
        t->inclinationPercent = 0.5;
        w.update();
        QCOMPARE(w.session.last().inclination, 0.5);
        QCOMPARE(text(w, "inclination"), QString("0.5"));
        t->inclinationPercent = 2.56;

        // Below 1 km/h the pace is no time: an empty text and a pace figure of 0.
        t->speedKmh = 0.5;
        w.update();
        QCOMPARE(text(w, "pace"), QString());
        QCOMPARE(w.session.last().pace, 0.0);

        // The refresh also runs by itself once a second.
        const int counted = w.session.size();
        QTRY_VERIFY_WITH_TIMEOUT(w.session.size() > counted, 5000);
    }

    // Where the program stands; the samples carry what it asks; the moving time is the driver's.
    void programProgressAndMovingTime()
    {
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        MainWindow w(manager, programFile(QStringLiteral("progress.xml"),
                                          {row(600, 6, 0, true), row(300, 12, 2, true), row(1200, 9, 0, true)}));
        QVERIFY(read(w));
        t->elapsedSeconds = 61.7;
        w.update();
        QCOMPARE(text(w, "movingTime"), QString("1:01"));
        QCOMPARE(text(w, "trainProgramRow"), QString("1 of 3"));
        QCOMPARE(text(w, "trainProgramRowLeft"), QString("10:00"));
        QCOMPARE(text(w, "trainProgramLeft"), QString("35:00"));
        QCOMPARE(text(w, "trainProgramNext"), QString("12 km/h, 2 %"));
        QCOMPARE(text(w, "trainProgramDistanceLeft"), QString("5.00"));
        QVERIFY(std::isnan(w.session.last().targetSpeed));

        w.program->started = true;
        w.program->currentRow = 2;
        w.program->rowElapsedSeconds = 1190;
        w.update();
        QCOMPARE(text(w, "trainProgramRow"), QString("3 of 3"));
        QCOMPARE(text(w, "trainProgramRowLeft"), QString("0:10"));
        QCOMPARE(text(w, "trainProgramNext"), QString("-"));
        QCOMPARE(text(w, "trainProgramDistanceLeft"), QString("0.03"));
        QCOMPARE(w.session.last().targetSpeed, 9.0);
        QCOMPARE(w.session.last().targetInclination, 0.0);

        // Without a program's rows there is nothing to tell.
        QTest::mouseClick(button(w, "reset"), Qt::LeftButton);
        w.update();
        QCOMPARE(text(w, "trainProgramRow"), QString("-"));
        QVERIFY(std::isnan(w.session.last().targetInclination));
    }

    // The heart rate of a strap is said to be the strap's while it is the one counted.
    void heartRateFromTheStrap()
    {
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        manager->setScanSpacing(200, 1000);
        manager->followHeartStrap(QStringLiteral("any"));
        MainWindow w(manager);
        auto *caption = w.findChild<QLabel *>(QStringLiteral("labelHeart"));
        QCOMPARE(caption->text(), QString("Heart rate (bpm):"));
        simheartstrap strap;
        strap.holdBpm(144);
        QTRY_COMPARE_WITH_TIMEOUT((w.update(), text(w, "heartrate")), QString("144"), 10000);
        QCOMPARE(caption->text(), "Heart rate (bpm), " + strap.name() + ":");
        strap.setContact(false);
        QTRY_COMPARE_WITH_TIMEOUT((w.update(), caption->text()), QString("Heart rate (bpm):"), 10000);
    }

    // Export writes the workout so far into the recorder's folder, and the tool tip says where.
    void exportSavesTheWorkoutSoFar()
    {
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        QTemporaryDir workouts;
        MainWindow w(manager);
        QPushButton *exportWorkout = button(w, "exportWorkout");
        QCOMPARE(exportWorkout->text(), QString("E&xport"));
        exportWorkout->click();
        QCOMPARE(exportWorkout->toolTip(), QString("Workouts are not recorded (-no-workouts)"));
        manager->recordWorkouts(workouts.path());
        workoutrecorder *recorder = manager->recorder();
        exportWorkout->click();
        QCOMPARE(exportWorkout->toolTip(), QString("No workout yet: it starts when the machine moves"));
        t->speedKmh = 9;
        QTRY_VERIFY_WITH_TIMEOUT(recorder->current().samples.size() >= 2, 10000);
        exportWorkout->click();
        const QString base = recorder->lastWritten();
        QVERIFY(base.startsWith(workouts.path() + "/workout-"));
        QCOMPARE(exportWorkout->toolTip(), "Saved as " + base + ".fit and .tcx");
        QVERIFY(recorder->recording());
        QString error;
        const QJsonObject fit = workoutfiles::decodeFit(base + ".fit", &error);
        QVERIFY2(!fit.isEmpty(), qPrintable(error));
        const QJsonArray records = fit.value("records").toArray();
        QVERIFY(records.size() >= 2);
        QCOMPARE(records.last().toObject().value("speed").toDouble(), 2.5);
        QVERIFY(QFile::exists(base + ".tcx"));
        recorder->finish();
    }

    // A workout that does not reach the disk is said in the status bar at once, by the export's
    // tool tip, and by a window that opens afterwards.
    void workoutNotSavedInTheStatusBar()
    {
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        QTemporaryDir workouts;
        MainWindow w(manager);
        auto *bar = w.findChild<QStatusBar *>(QStringLiteral("statusBar"));
        QVERIFY(bar && bar->isVisibleTo(&w));
        QCOMPARE(bar->currentMessage(), QString());
        manager->recordWorkouts(workouts.path());
        workoutrecorder *recorder = manager->recorder();
        diskfile::setSpaceLeft(0);
        t->speedKmh = 9;
        QTRY_VERIFY_WITH_TIMEOUT(!bar->currentMessage().isEmpty(), 10000);
        QVERIFY2(bar->currentMessage().startsWith("workout journal cannot be written: " + workouts.path()) &&
                     bar->currentMessage().endsWith(": No space left on device"),
                 qPrintable(bar->currentMessage()));
        button(w, "exportWorkout")->click();
        const QString tip = button(w, "exportWorkout")->toolTip();
        QVERIFY2(tip.startsWith("Not saved: workout cannot be written: " + workouts.path()), qPrintable(tip));
        QCOMPARE(bar->currentMessage(), tip.mid(int(qstrlen("Not saved: "))));
        MainWindow later(manager);
        QCOMPARE(later.findChild<QStatusBar *>(QStringLiteral("statusBar"))->currentMessage(), bar->currentMessage());
        // Space again: the journal catches up, and the end writes the files whole.
        diskfile::setSpaceLeft(-1);
        QSignalSpy written(recorder, &workoutrecorder::written);
        recorder->finish();
        QCOMPARE(written.count(), 1);
    }

    void bikeRefresh()
    {
        auto *b = new windowbike;
        QVERIFY(withMachine(QStringLiteral("Domyos-Bike-1"), b));
        MainWindow w(manager);
        b->speedKmh = 25;
        b->cadenceRpm = 82;
        b->resistanceLevel = 7;
        b->power = 300;
        w.update();
        QCOMPARE(text(w, "watt"), QString("300"));
        QCOMPARE(text(w, "resistance"), QString("7"));
        QCOMPARE(text(w, "cadence"), QString("82"));
        QCOMPARE(text(w, "inclination"), QString("0"));
        const SessionLine &s = w.session.last();
        QCOMPARE(int(s.watt), 300);
        QCOMPARE(int(s.resistance), 7);
        QCOMPARE(int(s.inclination), 0);
        QCOMPARE(s.pace, 0.0);
    }

    void indicatorsFollowTheLinks()
    {
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        MainWindow w(manager);
        QPushButton *machineIndicator = button(w, "connectionToTreadmill");
        QPushButton *appIndicator = button(w, "connectionToZwift");

        // The driver exists but its link is down, and the indicator follows the link.
        w.update();
        QVERIFY(!machineIndicator->isEnabled());
        QVERIFY(!appIndicator->isEnabled());

        t->linkUp = true;
        w.update();
        QVERIFY(machineIndicator->isEnabled());
        QVERIFY(!appIndicator->isEnabled());

        // Something that is not a virtual treadmill never lights the training-app indicator.
        QObject notAVirtualDevice;
        t->virtualDevice = &notAVirtualDevice;
        w.update();
        QVERIFY(!appIndicator->isEnabled());
        // The object is a local of this test, so the driver must stop pointing to it before it
        // goes.
        t->virtualDevice = nullptr;

        t->linkUp = false;
        w.update();
        QVERIFY(!machineIndicator->isEnabled());

        // The driver goes away: both off.
        t->linkUp = true;
        w.update();
        QVERIFY(machineIndicator->isEnabled());
        // The manager lets the driver go on this signal, so the test does not touch t afterwards.
        // The factory gives nothing the second time, and no new machine appears.
        emit t->disconnected();
        w.update();
        QVERIFY(!machineIndicator->isEnabled());
        QVERIFY(!appIndicator->isEnabled());
    }

    void trainingAppIndicatorFollowsTheVirtualDevice_data()
    {
        QTest::addColumn<bool>("isBike");
        QTest::newRow("treadmill") << false;
        QTest::newRow("bike") << true;
    }

    void trainingAppIndicatorFollowsTheVirtualDevice()
    {
        QFETCH(bool, isBike);
        windowtreadmill *t = isBike ? nullptr : new windowtreadmill;
        windowbike *b = isBike ? new windowbike : nullptr;
        QVERIFY(withMachine(isBike ? QStringLiteral("Domyos-Bike-1") : QStringLiteral("Domyos-TC-1"),
                            isBike ? static_cast<bluetoothdevice *>(b) : t));
        // The real PaceRelay of the machine's family, with a training application riding on it.
        QObject *relay =
            isBike ? static_cast<QObject *>(new virtualbike(b, false, true, 4, 1)) : new virtualtreadmill(t, true);
        if (isBike)
            b->virtualDevice = relay;
        else
            t->virtualDevice = relay;
        auto setLink = [&](bool up) {
            if (isBike)
                b->linkUp = up;
            else
                t->linkUp = up;
        };
        MainWindow w(manager);
        QPushButton *appIndicator = button(w, "connectionToZwift");

        setLink(true);
        w.update();
        QVERIFY(!appIndicator->isEnabled()); // nobody rides yet

        auto *app = new simtrainingapp(nullptr, air);
        app->setAutoReconnect(false);
        QSignalSpy ready(app, &simtrainingapp::readyToRide);
        app->start();
        QVERIFY(ready.wait(5000));
        w.update();
        QVERIFY(button(w, "connectionToTreadmill")->isEnabled());
        QVERIFY(appIndicator->isEnabled());

        // The machine's link is down: the application alone does not light it.
        setLink(false);
        w.update();
        QVERIFY(!appIndicator->isEnabled());
        setLink(true);
        w.update();
        QVERIFY(appIndicator->isEnabled());
        QCOMPARE(appIndicator->text(), QString("Zwift Connection Status"));

        // A second application: the indicator counts them, and stops counting when it leaves.
        auto *second = new simtrainingapp(nullptr, air);
        second->setAutoReconnect(false);
        QSignalSpy secondReady(second, &simtrainingapp::readyToRide);
        second->start();
        QVERIFY(secondReady.wait(5000));
        w.update();
        QCOMPARE(appIndicator->text(), QString("Zwift Connection Status (2)"));
        second->disconnectFromPeer();
        QTRY_COMPARE_WITH_TIMEOUT((w.update(), appIndicator->text()), QString("Zwift Connection Status"), 5000);
        QVERIFY(appIndicator->isEnabled());
        delete second;

        QSignalSpy lost(app, &simtrainingapp::linkLost);
        app->disconnectFromPeer();
        QTRY_VERIFY_WITH_TIMEOUT(lost.count() > 0 || !appIndicator->isEnabled(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT((w.update(), !appIndicator->isEnabled()), 5000);
        delete app;

        // Only on the simulated air may a peripheral go; a real one is never deleted.
        if (isBike) {
            b->virtualDevice = nullptr;
            delete static_cast<virtualbike *>(relay)->peripheral();
        } else {
            t->virtualDevice = nullptr;
            delete static_cast<virtualtreadmill *>(relay)->peripheral();
        }
        delete relay;
    }

    void chartsOpenOnTheFirstRefreshWithChartChecked()
    {
        auto *t = new windowtreadmill;
        QVERIFY(withMachine(QStringLiteral("Domyos-TC-1"), t));
        MainWindow w(manager);
        w.show();
        w.update();
        QVERIFY(!Charts);
        QTest::mouseClick(button(w, "chart"), Qt::LeftButton);
        QVERIFY(!Charts);
        w.update();
        QVERIFY(Charts);
        QVERIFY(Charts->isVisible());
        QCOMPARE(Charts->parent(), &w);
        QPointer<charts> opened = Charts.data();

        // Unchecking stops the updates but leaves the dialog open.
        QTest::mouseClick(button(w, "chart"), Qt::LeftButton);
        const int points = opened->speedSeries->count();
        t->speedKmh = 5;
        w.update();
        QVERIFY(opened->isVisible());
        QCOMPARE(opened->speedSeries->count(), points);

        // Checking Chart again shows the dialog that was closed; the refreshes alone never do.
        opened->close();
        QTest::mouseClick(button(w, "chart"), Qt::LeftButton);
        w.update();
        QCOMPARE(Charts.data(), opened.data());
        QVERIFY(opened->isVisible());
        QCOMPARE(opened->speedSeries->count(), w.session.points().size());
        opened->close();
        t->speedKmh = 7;
        w.update();
        QVERIFY(!opened->isVisible());
        QCOMPARE(opened->speedSeries->count(), w.session.points().size());
        QCOMPARE(opened->speedSeries->at(opened->speedSeries->count() - 1).y(), 7.0);
        // Closed while Chart was checked: unchecking and checking it brings the dialog back.
        QTest::mouseClick(button(w, "chart"), Qt::LeftButton);
        QTest::mouseClick(button(w, "chart"), Qt::LeftButton);
        QVERIFY(opened->isVisible());
        QCOMPARE(Charts.data(), opened.data());
    }

    // The program itself: in widgets mode the window opens with the file of -train, which it
    // wires at once (there is no machine yet); without -train the empty program is not wired.
    void programStartsTheWindowWithTheTrainFile_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::newRow("-train FILE") << true;
        QTest::newRow("no program") << false;
    }

    void programStartsTheWindowWithTheTrainFile()
    {
        QFETCH(bool, withFile);
        // Written in both cases, though only one of them passes it on the command line.
        const QString file = programFile(QStringLiteral("cli.xml"), {row(60, 9, 1, true)});
        programrun run(withFile ? QStringList({"-train", file}) : QStringList(), {"QT_QPA_PLATFORM=offscreen"});
        QVERIFY(run.started());
        QVERIFY(run.waitForError(QStringLiteral("version 1.3.1")));
        if (withFile)
            QVERIFY(run.waitForError(QStringLiteral("trainProgram NOT associated to a device")));
        // By this line the window is up and the first search has failed, so the program is in its
        // settled state when it is checked.
        QVERIFY(run.waitForError(QStringLiteral("no bluetooth dongle found!")));
        QCOMPARE(run.process.state(), QProcess::Running);
        run.signal(SIGINT);
        QVERIFY(run.finish());
        // Looks at the whole output after the exit, so for the run without a file it proves that
        // the line never came.
        QCOMPARE(run.errorOutput().contains(QStringLiteral("trainProgram NOT associated to a device")), withFile);
    }

    void everyControlOnEveryScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("isBike");
        for (const QSize &size : {QSize(1024, 768), QSize(800, 480), QSize(640, 480)})
            for (const bool isBike : {false, true})
                QTest::newRow(qPrintable(
                    QString("%1x%2 %3").arg(size.width()).arg(size.height()).arg(isBike ? "bike" : "treadmill")))
                    << size << isBike;
    }

    // On each screen the window is laid out for it: every button and field is inside it, reached
    // by a press and a finger big, and the commands pressed where they are reach the machine.
    // So does the charts dialog's every button.
    void everyControlOnEveryScreen()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, isBike);
        windowtreadmill *t = isBike ? nullptr : new windowtreadmill;
        windowbike *b = isBike ? new windowbike : nullptr;
        bluetoothdevice *dev = isBike ? static_cast<bluetoothdevice *>(b) : t;
        QVERIFY(withMachine(isBike ? QStringLiteral("Domyos-Bike-1") : QStringLiteral("Domyos-TC-1"), dev));
        MainWindow w(manager, programFile(QStringLiteral("fit.xml"), {row(60, 8, 1, true), row(120, 10, 2, true)}));
        QVERIFY(read(w));
        w.setWindowState(Qt::WindowNoState);
        w.resize(screen);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_COMPARE(w.size(), screen);
        w.update();
        // It would go smaller still: there is room for a title bar and a panel.
        QVERIFY2(w.minimumSizeHint().width() <= screen.width() && w.minimumSizeHint().height() <= screen.height() - 64,
                 qPrintable(QString("%1 x %2").arg(w.minimumSizeHint().width()).arg(w.minimumSizeHint().height())));
        // A bike has no inclination to show, a treadmill no resistance.
        QCOMPARE(w.findChild<QWidget *>(QStringLiteral("frameInclination"))->isVisibleTo(&w), !isBike);
        QCOMPARE(w.findChild<QWidget *>(QStringLiteral("frameResistance"))->isVisibleTo(&w), isBike);

        int count = 0;
        QStringList problems = untappable(w, screen, &count);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QVERIFY2(count >= 30, qPrintable(QString::number(count)));

        // Start and Stop are there whatever was scrolled.
        QScrollArea *scroll = w.findChild<QScrollArea *>();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        press(w, button(w, "start"));
        QVERIFY(dev->startRequested);
        press(w, button(w, "stop"));
        QVERIFY(dev->stopRequested);
        if (isBike) {
            b->resistanceLevel = 5;
            press(w, button(w, "resistancePlus"));
            QCOMPARE(b->requestedResistance, std::optional<int8_t>(6));
        } else {
            t->speedKmh = 8;
            press(w, button(w, "speedPlus"));
            QCOMPARE(t->requestedSpeed, std::optional<double>(8.5));
            t->inclinationPercent = 1;
            press(w, button(w, "inclinationMinus"));
            QCOMPARE(t->requestedInclination, std::optional<double>(0.5));
            press(w, button(w, "fanSpeedPlus"));
            QCOMPARE(t->fanLevels, QList<int>({1}));
        }
        // A Force Speed cell ticks wherever it is pressed.
        QTableWidget *tw = table(w);
        QVERIFY(tw->item(0, 3)->checkState() == Qt::Checked);
        showInView(scroll, tw, tw->rect());
        const QRect cell = tw->visualItemRect(tw->item(0, 3));
        QTest::mouseClick(tw->viewport(), Qt::LeftButton, Qt::NoModifier,
                          cell.topRight() + QPoint(-4, cell.height() / 2));
        QVERIFY(tw->item(0, 3)->checkState() == Qt::Unchecked);

        // The charts dialog, on the same screen.
        press(w, button(w, "chart"));
        w.update();
        QVERIFY(Charts);
        Charts->resize(screen);
        QVERIFY(QTest::qWaitForWindowExposed(Charts));
        QTRY_COMPARE(Charts->size(), screen);
        QVERIFY(Charts->minimumSizeHint().width() <= screen.width() &&
                Charts->minimumSizeHint().height() <= screen.height() - 64);
        count = 0;
        problems = untappable(*Charts, screen, &count);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        QCOMPARE(count, 7); // six series and the values
        QCheckBox *values = Charts->findChild<QCheckBox *>(QStringLiteral("valueOnChart"));
        press(*Charts, values);
        QVERIFY(values->isChecked());
        delete Charts.data();
    }

    // Qt's dialogs close on Escape by default; the main window must stay open, since one stray key
    // would otherwise end the view of a running workout.
    void escapeDoesNotCloseTheWindow()
    {
        withoutMachine();
        MainWindow w(manager);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::keyClick(&w, Qt::Key_Escape);
        QVERIFY(w.isVisible());
    }
};

// Widgets need a full QApplication in this very process, unlike tests that only start the program.
QTEST_MAIN(tst_mainwindow)
#include "tst_mainwindow.moc"
