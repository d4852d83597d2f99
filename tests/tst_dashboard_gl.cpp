// The real dashboard documents with the controller, drawn under a real OpenGL context: any QML
// warning or error fails the test.

// The dashboard runs on a QGuiApplication: Qt Test must not take qApp for a QApplication.
#undef QT_WIDGETS_LIB

#include "airscope.h"
#include "dataobject.h"
#include "diskfile.h"
#include "fakemachines.h"
#include "homeform.h"
#include "leperipheral.h"
#include "programrun.h"
#include "requestvalues.h"
#include "samplepair.h"
#include "settingssandbox.h"
#include "simradio.h"
#include "trainprogram.h"
#include "workoutfiles.h"
#include "workoutrecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMutex>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlListReference>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>

// Loads the dashboard's QML window with its controller, feeds it simulated Bluetooth machines and
// presses its controls, then runs the whole program as a child process. The manager, engine,
// window and controller are built once and shared, so the slots depend on their order: searching()
// needs an empty grid, and the machine made in treadmillArrives() serves the slots that press its
// buttons and change settings. Messages of this process go through recordMessages(), and a single
// warning fails the check after the slot. This object is static, so it exists before main() and
// before the first use of QSettings.
static settingssandbox sandbox;

namespace {
// Every warning, error and critical message of the process, QML's included.
QStringList problems;
// Holds debug and info messages as well, which is what logged() searches.
QStringList messages;
// Qt calls a message handler on the thread that logs, so both lists are touched only under this
// lock.
QMutex problemsMutex;
// The handler replaced in initTestCase(), kept so that messages can still be passed on.
QtMessageHandler previousHandler = nullptr;

void recordMessages(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    {
        QMutexLocker lock(&problemsMutex);
        messages << msg;
        // Everything above debug and info counts as a problem. The inner block ends right after
        // this, so the lock is released before the previous handler runs.
        if (type != QtDebugMsg && type != QtInfoMsg)
            problems << msg;
    }
    if (qEnvironmentVariableIsSet("KESTRUN_TEST_VERBOSE") && previousHandler)
        previousHandler(type, context, msg);
}

// Searches everything logged since the handler was installed, by substring. A message from an
// earlier slot therefore still matches.
bool logged(const QString &text)
{
    QMutexLocker lock(&problemsMutex);
    for (const QString &m : messages)
        if (m.contains(text))
            return true;
    return false;
}

// Walks the visual tree depth first, a parent before its children and siblings in childItems()
// order. Hidden items are included unless the predicate rejects them.
QList<QQuickItem *> items(QQuickItem *root, const std::function<bool(QQuickItem *)> &match)
{
    QList<QQuickItem *> found;
    // A null root gives an empty list, so lookups can be nested without a check at each level.
    if (!root)
        return found;
    if (match(root))
        found << root;
    for (QQuickItem *child : root->childItems())
        found << items(child, match);
    return found;
}

QQuickItem *item(QQuickItem *root, const std::function<bool(QQuickItem *)> &match)
{
    // The first match in tree order wins, so a loose predicate picks whatever comes earliest. With
    // no match the result is null.
    const QList<QQuickItem *> all = items(root, match);
    return all.isEmpty() ? nullptr : all.first();
}

std::function<bool(QQuickItem *)> named(const QString &name)
{
    // The name is captured by value because the returned predicate outlives the argument.
    return [name](QQuickItem *i) { return i->objectName() == name; };
}

// A control the user can see, found by its caption.
std::function<bool(QQuickItem *)> showing(const char *className, const QString &text)
{
    // className is captured as a bare pointer, so callers must pass a string that lives as long as
    // the predicate, such as a literal. inherits() also accepts derived types, so a styled Label
    // still counts as a QQuickLabel.
    return [className, text](QQuickItem *i) {
        return i->inherits(className) && i->isVisible() && i->property("text").toString() == text;
    };
}

bool onScreen(QQuickItem *i)
{
    for (QQuickItem *p = i; p; p = p->parentItem())
        if (!p->isVisible() || p->opacity() == 0)
            return false;
    return true;
}

// The item a press at this point of the scene reaches, as the window delivers it: the topmost
// visible, enabled item that takes the left button, never outside an ancestor that clips. The
// popups' overlay is above everything but passes a press on while no popup is open; an open
// popup, or its dimmed surround, takes it.
QQuickItem *pressedAt(QQuickItem *item, const QPointF &scenePos)
{
    if (!item->isVisible() || !item->isEnabled() || item->opacity() == 0)
        return nullptr;
    const QPointF local = item->mapFromScene(scenePos);
    if (item->clip() && !item->contains(local))
        return nullptr;
    QList<QQuickItem *> children = item->childItems();
    std::stable_sort(children.begin(), children.end(), [](QQuickItem *a, QQuickItem *b) { return a->z() < b->z(); });
    for (int i = children.size() - 1; i >= 0; --i)
        if (QQuickItem *found = pressedAt(children.at(i), scenePos))
            return found;
    if (item->inherits("QQuickOverlay"))
        return nullptr;
    return item->contains(local) && (item->acceptedMouseButtons() & Qt::LeftButton) ? item : nullptr;
}

// Scrolls every flickable around the item, the way a finger would, until the item is in its view.
void reveal(QQuickItem *target)
{
    for (QQuickItem *p = target->parentItem(); p; p = p->parentItem()) {
        if (!p->inherits("QQuickFlickable"))
            continue;
        const QRectF r = target->mapRectToItem(p, QRectF(0, 0, target->width(), target->height()));
        const qreal contentY = p->property("contentY").toReal();
        const qreal most = qMax(0.0, p->property("contentHeight").toReal() - p->height());
        qreal y = contentY;
        if (r.top() < 0)
            y = contentY + r.top();
        else if (r.bottom() > p->height())
            y = contentY + r.bottom() - p->height();
        p->setProperty("contentY", qBound(0.0, y, most));
    }
}
} // namespace

class tst_dashboard_gl : public QObject
{
    Q_OBJECT

    airscope air;
    std::unique_ptr<fakemachines> machines;
    // Reset by hand in cleanupTestCase(), since the simulated machine has to go after the manager
    // and before the air.
    std::unique_ptr<sampleperipheral> machine;
    bluetooth *manager = nullptr;
    QQmlApplicationEngine *engine = nullptr;
    homeform *form = nullptr;
    // Owned by the engine as its root object, so it is never deleted here and is gone once the
    // engine is.
    QQuickWindow *window = nullptr;

    QQuickItem *root() { return window->contentItem(); }

    // The header, the drawer and the popups live beside the content item, under the window's own root.
    QQuickItem *top()
    {
        QQuickItem *i = window->contentItem();
        while (i->parentItem())
            i = i->parentItem();
        return i;
    }

    // Clicks the middle of a control the user can see, once nothing moves any more.
    bool click(QQuickItem *target)
    {
        if (!target)
            return false;
        if (!QTest::qWaitFor([&] { return onScreen(target) && settled(); }, 5000))
            return false;
        reveal(target);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        if (!target->window() || !QRectF(QPointF(0, 0), target->window()->size()).contains(centre))
            return false;
        QTest::mouseClick(target->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }

    // No page is being pushed or popped, and every drawer and popup is fully open or closed.
    bool settled()
    {
        // The stack view reports busy while a page is being pushed or popped.
        QQuickItem *stack = item(root(), [](QQuickItem *i) { return i->inherits("QQuickStackView"); });
        if (stack && stack->property("busy").toBool())
            return false;
        // Popups and drawers are plain QObjects and not visual items, so they are found among the
        // window's children rather than by item().
        for (QObject *popup : window->findChildren<QObject *>()) {
            if (!popup->inherits("QQuickPopup"))
                continue;
            // visible is already true while a popup slides in and still true while it slides out,
            // but opened holds only in between. The two differ exactly during a transition.
            if (popup->property("visible").toBool() != popup->property("opened").toBool())
                return false;
        }
        return true;
    }

    // Scrolls the grid to the tile with this index, as a finger would.
    void showTile(int index)
    {
        QMetaObject::invokeMethod(grid(), "positionViewAtIndex", Q_ARG(int, index), Q_ARG(int, 2 /* Contain */));
    }

    QQuickItem *home() { return item(root(), named(QStringLiteral("home"))); }
    QQuickItem *grid() { return item(root(), named(QStringLiteral("gridview"))); }

    QQuickItem *tileValue(const QString &id)
    {
        // The value text of the tile whose buttons carry the id.
        QQuickItem *plus = item(grid(), named(id + QStringLiteral("_plus")));
        // The value text is a sibling of the plus button, so the way goes up to their parent and
        // down again. The result is null while the grid has no such tile.
        return plus ? item(plus->parentItem(), named(QStringLiteral("value"))) : nullptr;
    }

    QString headerTitle()
    {
        // The label in the middle of the window's tool bar.
        QQuickItem *header = qvariant_cast<QQuickItem *>(window->property("header"));
        // A missing header or label gives "<no label>", which keeps it apart from the empty title
        // that the settings page is expected to show.
        QQuickItem *label = item(header, [](QQuickItem *i) { return i->inherits("QQuickLabel"); });
        return label ? label->property("text").toString() : QStringLiteral("<no label>");
    }

    int depth()
    {
        // 1 while only the dashboard is on the stack, 2 with the settings page above it.
        return item(root(), [](QQuickItem *i) { return i->inherits("QQuickStackView"); })->property("depth").toInt();
    }

    void noProblems()
    {
        // The list is never emptied, so a problem found after one slot is reported again after
        // every later one; the first slot that fails is the one to look at.
        QMutexLocker lock(&problemsMutex);
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));
    }

    static QString describe(QQuickItem *i)
    {
        if (!i)
            return QStringLiteral("nothing");
        const QString text = i->property("text").toString();
        return QString::fromLatin1(i->metaObject()->className()) + QLatin1Char(' ') +
               (i->objectName().isEmpty() ? QString() : i->objectName() + QLatin1Char(' ')) +
               (text.isEmpty() ? QString() : QLatin1Char('"') + text + QLatin1Char('"'));
    }

    // Every control a finger may use under the item, as the user sees them now.
    static QList<QQuickItem *> controls(QQuickItem *root)
    {
        return items(root, [](QQuickItem *i) {
            return (i->inherits("QQuickAbstractButton") || i->inherits("QQuickTextField")) && onScreen(i);
        });
    }

    // What keeps the control from a finger on a screen of this size, or empty: it lies outside
    // the screen or outside what clips it, something else takes a press at its middle, or it is
    // smaller than the finger.
    QString untappable(QQuickItem *c, const QSize &screen, int finger)
    {
        const QRectF r = c->mapRectToScene(QRectF(0, 0, c->width(), c->height()));
        const QString where = QString(" at %1,%2 %3 x %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        if (!QRectF(QPointF(0, 0), QSizeF(screen)).contains(r))
            return describe(c) + where + " is not inside the screen";
        for (QQuickItem *p = c->parentItem(); p; p = p->parentItem())
            if (p->clip() && !p->mapRectToScene(QRectF(0, 0, p->width(), p->height())).contains(r))
                return describe(c) + where + " is cut off by " + describe(p);
        QQuickItem *hit = pressedAt(top(), r.center());
        if (hit != c && !c->isAncestorOf(hit))
            return describe(c) + where + " is under " + describe(hit);
        if (r.width() < finger || r.height() < finger)
            return describe(c) + where + " is smaller than " + QString::number(finger) + " pixels";
        return QString();
    }

    // Each control brought into view as a finger would scroll to it, then checked.
    void checkControls(const QList<QQuickItem *> &found, const QSize &screen, QStringList &problems, int &count)
    {
        for (QQuickItem *c : found) {
            reveal(c);
            QTRY_VERIFY(settled());
            const QString problem = untappable(c, screen, form->touchTarget());
            if (!problem.isEmpty())
                problems << problem;
            ++count;
        }
    }

private slots:
    void initTestCase()
    {
        previousHandler = qInstallMessageHandler(recordMessages);
        QSettings().setValue(QStringLiteral("miles_unit"), false);
        air.renew();
        machines.reset(new fakemachines);

        // As the program starts it: the documents first, then the controller.
        manager = new bluetooth(true, QString());
        machines->installOn(*manager);
        engine = new QQmlApplicationEngine;
        engine->load(QUrl(QStringLiteral("qrc:/main.qml")));
        QCOMPARE(engine->rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow *>(engine->rootObjects().first());
        QVERIFY(window);
        form = new homeform(engine, manager);
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    void cleanup() { noProblems(); }

    void cleanupTestCase()
    {
        // The controller outlives the documents, as in the program.
        delete engine;
        // Then the rest, each after its user: the manager after the controller built on it, the
        // machines after the manager, the air last.
        delete form;
        delete manager;
        machine.reset();
        machines.reset();
        air.reset();
        // Called again here so that warnings printed during the teardown itself are caught too.
        noProblems();
    }

    void searching()
    {
        QCOMPARE(window->objectName(), QString("stack"));
        QCOMPARE(window->title(), QString("Stack"));
        QCOMPARE(window->size(), QSize(640, 480));
        QVERIFY(logged("completed"));
        QVERIFY(home());
        QCOMPARE(headerTitle(), QString("Kestrun"));
        QVERIFY(grid());
        QCOMPARE(grid()->property("count").toInt(), 0);
        // The columns share the page's width; the tiles start under the buttons and the info line.
        const int columns = grid()->property("columns").toInt();
        QVERIFY(columns >= 2);
        QVERIFY(grid()->property("cellWidth").toInt() * columns <= home()->width());
        QVERIFY(grid()->property("cellWidth").toInt() * (columns + 1) > home()->width());
        QQuickItem *topArea = qvariant_cast<QQuickItem *>(home()->property("topArea"));
        QVERIFY(topArea);
        QCOMPARE(grid()->y(), topArea->y() + topArea->height());
        QCOMPARE(grid()->height(), home()->height() - grid()->y());
        QVERIFY(item(home(), showing("QQuickLabel", QStringLiteral("Connecting..."))));

        // The Bluetooth icon blinks while searching.
        QQuickItem *bt = item(home(), [](QQuickItem *i) {
            return i->inherits("QQuickImage") &&
                   i->property("source").toUrl().toString().endsWith("bluetooth-icon.png");
        });
        QVERIFY(bt);
        const bool first = bt->isEnabled();
        QTRY_COMPARE_WITH_TIMEOUT(bt->isEnabled(), !first, 2500);
        QTRY_COMPARE_WITH_TIMEOUT(bt->isEnabled(), first, 2500);
        QQuickItem *signalIcon = item(home(), [](QQuickItem *i) {
            return i->inherits("QQuickImage") && i->property("source").toUrl().toString().endsWith("signal-1.png");
        });
        QVERIFY(signalIcon);
        QCOMPARE(signalIcon->width(), 24.0);
    }

    void treadmillArrives()
    {
        machine.reset(new sampleperipheral(QStringLiteral("Domyos-TC-0398")));
        air->setRssi(machine->controller->localAddress(), -45);
        QTRY_VERIFY(manager->device());
        QTRY_COMPARE(grid()->property("count").toInt(), 10);
        // The grid shows the controller's tiles, in their order.
        const QQmlListReference model = grid()->property("model").value<QQmlListReference>();
        QCOMPARE(model.count(), form->tiles.size());
        for (int i = 0; i < model.count(); ++i)
            QCOMPARE(model.at(i), form->tiles.at(i));
        QTRY_VERIFY(item(home(), showing("QQuickLabel", QStringLiteral("Domyos-TC-0398 found"))));

        // Ten tiles, each with its value; plus and minus only on the tiles that take commands.
        showTile(9);
        QTRY_COMPARE(items(grid(), named(QStringLiteral("value"))).size(), 10);
        showTile(0);
        for (const char *id : {"speed", "inclination", "fan"}) {
            QQuickItem *plus = item(grid(), named(QString(id) + "_plus"));
            QQuickItem *minus = item(grid(), named(QString(id) + "_minus"));
            QVERIFY2(plus && minus, id);
            QVERIFY(plus->isVisible() && minus->isVisible());
            QCOMPARE(plus->property("text").toString(), QString("+"));
            QCOMPARE(minus->property("text").toString(), QString("-"));
            QCOMPARE(plus->width(), qreal(form->touchTarget()));
        }
        for (const char *id : {"elapsed", "elevation", "calories", "odometer", "pace", "watt", "heart"})
            QVERIFY2(!item(grid(), named(QString(id) + "_plus"))->isVisible(), id);
        QVERIFY(!item(grid(), named(QStringLiteral("cadence_plus"))));

        auto *t = static_cast<faketreadmill *>(manager->device());
        t->speedKmh = 10;
        QTRY_COMPARE_WITH_TIMEOUT(tileValue(QStringLiteral("speed"))->property("text").toString(), QString("10.00"),
                                  2500);
        // A value as wide as this one is drawn between the buttons, not under them.
        QQuickItem *speedValue = tileValue(QStringLiteral("speed"));
        QQuickItem *speedMinus = item(grid(), named(QStringLiteral("speed_minus")));
        QQuickItem *speedPlus = item(grid(), named(QStringLiteral("speed_plus")));
        QCOMPARE(speedValue->parentItem(), speedMinus->parentItem());
        const qreal drawn = speedValue->property("contentWidth").toReal();
        const qreal left = speedValue->x() + (speedValue->width() - drawn) / 2;
        QVERIFY2(drawn > 0 && left >= speedMinus->x() + speedMinus->width() && left + drawn <= speedPlus->x(),
                 qPrintable(QString("text %1 to %2, buttons end at %3 and start at %4")
                                .arg(left)
                                .arg(left + drawn)
                                .arg(speedMinus->x() + speedMinus->width())
                                .arg(speedPlus->x())));
        QQuickItem *signalIcon = item(home(), [](QQuickItem *i) {
            return i->inherits("QQuickImage") && i->property("source").toUrl().toString().endsWith("signal-2.png");
        });
        QVERIFY(signalIcon);
        QVERIFY(item(grid(), showing("QQuickText", QStringLiteral("Speed (km/h)"))));
        QVERIFY(item(grid(), showing("QQuickText", QStringLiteral("6:00"))));
        QVERIFY(item(grid(), showing("QQuickText", QStringLiteral("196"))));
    }

    void buttons()
    {
        auto *t = static_cast<faketreadmill *>(manager->device());
        QVERIFY(t);
        QVERIFY(click(item(home(), showing("QQuickRoundButton", QStringLiteral("Start")))));
        QTRY_COMPARE(t->starts, 1);
        QVERIFY(click(item(home(), showing("QQuickRoundButton", QStringLiteral("Stop")))));
        QTRY_COMPARE(t->stops, 1);
        QVERIFY(click(item(grid(), named(QStringLiteral("speed_plus")))));
        QTRY_COMPARE(t->requestedSpeed, std::optional<double>(10.5));
        // Minus at a level belt asks for level, never below it.
        QVERIFY(click(item(grid(), named(QStringLiteral("inclination_minus")))));
        QTRY_COMPARE(t->requestedInclination, std::optional<double>(0.0));
        showTile(9);
        QVERIFY(click(item(grid(), named(QStringLiteral("fan_minus")))));
        QTRY_COMPARE(t->fanRequests, QList<int>({255}));
        showTile(0);
        QCOMPARE(t->starts, 1);
    }

    void reconnectKeepsOnePressOneCommand()
    {
        // The machine goes away and comes back: a new driver, a new tile list, and still one
        // command per press.
        auto *first = static_cast<faketreadmill *>(manager->device());
        // The first is gone before the second is made, which may then take its place in memory.
        const QPointer<faketreadmill> old(first);
        QSignalSpy connectedSpy(manager, &bluetooth::deviceConnected);
        emit first->disconnected();
        QVERIFY(connectedSpy.wait(3000));
        auto *second = static_cast<faketreadmill *>(manager->device());
        QVERIFY(second && (old.isNull() || second != first));
        QTRY_COMPARE(grid()->property("count").toInt(), 10);
        QVERIFY(click(item(home(), showing("QQuickRoundButton", QStringLiteral("Start")))));
        QTRY_COMPARE(second->starts, 1);
        showTile(9);
        QVERIFY(click(item(grid(), named(QStringLiteral("fan_plus")))));
        QTRY_COMPARE(second->fanRequests.size(), 1);
        showTile(0);
        QTest::qWait(100);
        QCOMPARE(second->starts, 1);
        QCOMPARE(second->fanRequests, QList<int>({1}));
    }

    void everyControlOnEveryScreen_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1024x768") << QSize(1024, 768);
        QTest::newRow("800x480") << QSize(800, 480);
        QTest::newRow("640x480") << QSize(640, 480);
    }

    // At each size, every button and field of the home page (every tile's too), of the drawer and
    // of the settings page lies inside the screen, a finger big, and takes a press at its middle;
    // the buttons that command the machine do, pressed there.
    void everyControlOnEveryScreen()
    {
        QFETCH(QSize, screen);
        auto *t = static_cast<faketreadmill *>(manager->device());
        QVERIFY(t);
        window->resize(screen);
        QTRY_COMPARE(window->size(), screen);
        QTRY_VERIFY(settled());
        QCOMPARE(depth(), 1);
        QStringList found;
        int count = 0;

        // The page's own controls, then each tile's, every tile scrolled into view in turn.
        QList<QQuickItem *> page = controls(top());
        page.erase(std::remove_if(page.begin(), page.end(), [&](QQuickItem *c) { return grid()->isAncestorOf(c); }),
                   page.end());
        QVERIFY(page.size() >= 3); // the header's button, Start and Stop
        checkControls(page, screen, found, count);
        const int tiles = grid()->property("count").toInt();
        QCOMPARE(tiles, 10);
        for (int i = 0; i < tiles; ++i) {
            showTile(i);
            QQuickItem *tile = nullptr;
            QTRY_VERIFY(
                QMetaObject::invokeMethod(grid(), "itemAtIndex", Q_RETURN_ARG(QQuickItem *, tile), Q_ARG(int, i)) &&
                tile);
            QTRY_VERIFY(settled());
            checkControls(controls(tile), screen, found, count);
        }
        showTile(0);
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));

        // Pressed where they are, they do what they say.
        const int starts = t->starts;
        const int stops = t->stops;
        QVERIFY(click(item(home(), showing("QQuickRoundButton", QStringLiteral("Start")))));
        QTRY_COMPARE(t->starts, starts + 1);
        QVERIFY(click(item(home(), showing("QQuickRoundButton", QStringLiteral("Stop")))));
        QTRY_COMPARE(t->stops, stops + 1);
        t->speedKmh = 6;
        QVERIFY(click(item(grid(), named(QStringLiteral("speed_plus")))));
        QTRY_COMPARE(t->requestedSpeed, 6.5);
        t->requestedSpeed = -1;

        // The drawer's entries.
        QVERIFY(click(item(top(), [](QQuickItem *i) { return i->inherits("QQuickToolButton"); })));
        QQuickItem *settingsEntry = nullptr;
        QTRY_VERIFY((settingsEntry = item(top(), showing("QQuickItemDelegate", QStringLiteral("Settings")))));
        QTRY_VERIFY(settled());
        const QList<QQuickItem *> entries =
            items(top(), [](QQuickItem *i) { return i->inherits("QQuickItemDelegate") && onScreen(i); });
        QCOMPARE(entries.size(), 5);
        checkControls(entries, screen, found, count);

        // The settings page, scrolled through; on a small screen it is longer than the screen.
        QVERIFY(click(settingsEntry));
        QTRY_COMPARE(depth(), 2);
        QTRY_VERIFY(settled());
        QQuickItem *scroller = item(top(), named(QStringLiteral("settingsScroller")));
        QVERIFY(scroller);
        if (screen.height() <= 480)
            QVERIFY(scroller->property("contentHeight").toReal() > scroller->height());
        const QList<QQuickItem *> fields = controls(scroller);
        QCOMPARE(fields.size(), 13); // six switches, seven fields
        checkControls(fields, screen, found, count);
        QVERIFY2(found.isEmpty(), qPrintable(found.join('\n')));
        qInfo().noquote() << count << "controls checked at" << screen.width() << "x" << screen.height();

        QVERIFY(click(item(top(), [](QQuickItem *i) { return i->inherits("QQuickToolButton"); })));
        QTRY_COMPARE(depth(), 1);
        window->resize(640, 480);
        QTRY_COMPARE(window->size(), QSize(640, 480));
        QTRY_VERIFY(settled());
    }

    void settingsPage()
    {
        QCOMPARE(depth(), 1);
        // The reconnect replaced the driver, so the speed from the earlier slot is gone. It is set
        // again for the check in miles further down.
        static_cast<treadmill *>(manager->device())->speedKmh = 10;
        // The drawer's entries and the header are not below the content item, so the lookups here
        // start at the window's own root.
        QQuickItem *windowRoot = top();
        QVERIFY(click(item(windowRoot, [](QQuickItem *i) { return i->inherits("QQuickToolButton"); })));
        QQuickItem *settingsEntry = nullptr;
        // The assignment stands inside the macro so that the lookup is repeated on every try; the
        // entry becomes visible only when the drawer opens.
        QTRY_VERIFY((settingsEntry = item(windowRoot, showing("QQuickItemDelegate", QStringLiteral("Settings")))));
        for (const char *entry : {"Open GPX", "Open Train Program", "Export Workout"})
            QVERIFY2(item(windowRoot, showing("QQuickItemDelegate", QString(entry))), entry);
        QVERIFY(click(settingsEntry));
        QTRY_COMPARE(depth(), 2);
        QCOMPARE(headerTitle(), QString());

        for (const char *label : {"Reboot the app in order to apply the settings", "General Options",
                                  "Bike Bridge Options", "Zwift Resistance Offset:", "Zwift Resistance Gain:"})
            QVERIFY2(item(windowRoot, showing("QQuickLabel", QString(label))), label);
        for (const char *label : {"Cadence Sensor (Peloton compatibility)", "Heart Rate service outside FTMS"})
            QVERIFY2(item(windowRoot, showing("QQuickSwitch", QString(label))), label);

        QQuickItem *milesSwitch = nullptr;
        QTRY_VERIFY((milesSwitch = item(windowRoot, showing("QQuickSwitch", QStringLiteral("Use Miles unit in UI")))));
        QVERIFY(!milesSwitch->property("checked").toBool());
        QVERIFY(click(milesSwitch));
        QTRY_VERIFY(milesSwitch->property("checked").toBool());
        // The switch changes at once, but its key may reach the settings later, so the stored
        // value gets its own, longer wait.
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QStringLiteral("miles_unit")).toBool(), true, 5000);
        // The dashboard reads the key on every refresh.
        QTRY_COMPARE_WITH_TIMEOUT(tileValue(QStringLiteral("speed"))->property("text").toString(), QString("6.21"),
                                  2500);

        // The complete profile is a setting of its own, read when PaceRelay is made.
        QQuickItem *fullSwitch = nullptr;
        // Looked up like the switch before it. The key it writes is removed again below, whereas
        // the miles unit and the gain changed in this slot stay changed for the slots that follow.
        QTRY_VERIFY(
            (fullSwitch = item(windowRoot,
                               showing("QQuickSwitch", QStringLiteral("Complete FTMS profile (standard clients)")))));
        QVERIFY(!fullSwitch->property("checked").toBool());
        QVERIFY(click(fullSwitch));
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QStringLiteral("full_ftms")).toBool(), true, 5000);
        QSettings().remove(QStringLiteral("full_ftms"));

        // A confirmed field stores its number.
        QQuickItem *gain = item(windowRoot, [](QQuickItem *i) {
            // The gain field has no name to search for, so it is recognised by its value. This
            // finds the right one only while no earlier visible field also shows "1".
            return i->inherits("QQuickTextField") && i->isVisible() && i->property("text").toString() == "1";
        });
        QVERIFY(gain);
        QCOMPARE(gain->width(), 60.0);
        // Focus is given directly, so the field need not be scrolled into view for a click.
        gain->forceActiveFocus();
        // Deletes the single "1", so that the field holds "3" and not "13" when Return confirms
        // it.
        QTest::keyClick(window, Qt::Key_Backspace);
        QTest::keyClick(window, '3');
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QStringLiteral("bike_resistance_gain")).toInt(), 3, 5000);

        // The heart strap's field stores its text, without the blanks around it.
        QVERIFY(item(windowRoot, showing("QQuickLabel", QStringLiteral("Heart Strap:"))));
        QQuickItem *strap = item(windowRoot, [](QQuickItem *i) {
            // The field is empty, so its placeholder is the only text that tells it from the
            // others.
            return i->inherits("QQuickTextField") && i->isVisible() &&
                   i->property("placeholderText").toString() == "name, address or any";
        });
        QVERIFY(strap);
        QCOMPARE(strap->property("text").toString(), QString());
        strap->forceActiveFocus();
        // Going through QByteArray leaves out the terminating null; a loop over the literal itself
        // would type that as well.
        for (const char c : QByteArray(" Polar H10 "))
            QTest::keyClick(window, c);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QStringLiteral("heart_strap")).toString(), QString("Polar H10"),
                                  5000);
        QSettings().remove(QStringLiteral("heart_strap"));

        // So does the allow-list's, beside the limits'.
        QVERIFY(item(windowRoot, showing("QQuickLabel", QStringLiteral("Allowed centrals:"))));
        QQuickItem *allowed = item(windowRoot, [](QQuickItem *i) {
            return i->inherits("QQuickTextField") && i->isVisible() &&
                   i->property("placeholderText").toString() == "any; or addresses, comma-separated";
        });
        QVERIFY(allowed);
        allowed->forceActiveFocus();
        // Typed with a blank at the end, which the stored value below must not contain.
        for (const char c : QByteArray("00:11:22:33:44:55 "))
            QTest::keyClick(window, c);
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(QSettings().value(QStringLiteral("allow_central")).toString(),
                                  QString("00:11:22:33:44:55"), 5000);
        QSettings().remove(QStringLiteral("allow_central"));

        // The same first tool button that opened the drawer now leads back, since a second page is
        // on the stack.
        QVERIFY(click(item(windowRoot, [](QQuickItem *i) { return i->inherits("QQuickToolButton"); })));
        QTRY_COMPARE(depth(), 1);
        QCOMPARE(headerTitle(), QString("Kestrun"));
    }

    void programFromTheFileDialog_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("shown");
        // Both rows copy the same valid program and differ only in the file's name, so the ending
        // alone decides whether it is loaded.
        QTest::newRow("program") << "intervals.xml" << true
                                 << "Program has been loaded correctly. Press start to begin!";
        QTest::newRow("another ending")
            << "intervals.txt" << false
            << "Program not loaded: intervals.txt is neither a program (.xml) nor a GPX track (.gpx).";
    }

    void programFromTheFileDialog()
    {
        QFETCH(QString, name);
        QFETCH(bool, loaded);
        QFETCH(QString, shown);
        QTemporaryDir files;
        const QString file = files.filePath(name);
        // KESTRUN_FIXTURES is a string literal from the build and is joined to the path at compile
        // time.
        QVERIFY(QFile::copy(QStringLiteral(KESTRUN_FIXTURES "/dashboard/intervals.xml"), file));

        QCOMPARE(depth(), 1);
        QQuickItem *windowRoot = top();
        QVERIFY(click(item(windowRoot, [](QQuickItem *i) { return i->inherits("QQuickToolButton"); })));
        QQuickItem *entry = nullptr;
        QTRY_VERIFY((entry = item(windowRoot, showing("QQuickItemDelegate", QStringLiteral("Open Train Program")))));
        QVERIFY(click(entry));

        // The dialog has a window of its own; the user types the file's path and presses Enter.
        QQuickWindow *dialog = nullptr;
        // The dialog has no handle to ask for, so the application's windows are searched until a
        // second visible Quick window turns up.
        QTRY_VERIFY(([&] {
            for (QWindow *w : QGuiApplication::topLevelWindows())
                if (w != window && w->isVisible() && qobject_cast<QQuickWindow *>(w))
                    dialog = static_cast<QQuickWindow *>(w);
            return dialog != nullptr;
        }()));
        QCOMPARE(dialog->title(), QString("Please choose a file"));
        QQuickItem *path = item(dialog->contentItem(), [](QQuickItem *i) {
            // Types written in QML get a generated class name that begins with the type's name, so
            // only the start is compared.
            return QString(i->metaObject()->className()).startsWith("TextField") && i->isVisible();
        });
        QVERIFY(path);
        // It opens in the home folder, and later in the folder of the file chosen last.
        if (QTest::currentDataTag() == QLatin1String("program"))
            QCOMPARE(QDir(path->property("text").toString()), QDir::home());

        // Kept to tell the two outcomes apart: a loaded file replaces this program, a refused one
        // must leave it in place. In the second row it is the program loaded by the first.
        trainprogram *before = form->activeProgram;
        path->forceActiveFocus();
        path->setProperty("text", file);
        QTest::keyClick(dialog, Qt::Key_Return);
        // Checked without waiting: the choice has to be handled while the key press is being
        // delivered.
        QVERIFY(logged("You chose: " + QUrl::fromLocalFile(file).toString()));
        QQuickItem *label = nullptr;
        QTRY_VERIFY((label = item(windowRoot, showing("QQuickLabel", shown))));
        if (loaded) {
            QVERIFY(form->activeProgram != before);
            QCOMPARE(form->activeProgram->rows.size(), 2);
        } else {
            QCOMPARE(form->activeProgram, before);
        }
        QTRY_VERIFY(!dialog->isVisible());

        // The text is drawn inside the popup's box, within its padding, on every side.
        QTRY_VERIFY(settled());
        QObject *popup = nullptr;
        // Several popups may exist, so the right one is known by its content item, which must be
        // the label's parent.
        for (QObject *o : window->findChildren<QObject *>())
            if (o->inherits("QQuickPopup") &&
                qvariant_cast<QQuickItem *>(o->property("contentItem")) == label->parentItem())
                popup = o;
        QVERIFY(popup);
        // The content item's parent is the popup's own box, and the paddings read below are
        // measured from its edges.
        QQuickItem *box = label->parentItem()->parentItem();
        const QRectF drawn = label->mapRectToItem(box, QRectF(0, 0, label->width(), label->height()));
        const qreal left = popup->property("leftPadding").toReal();
        const qreal right = box->width() - popup->property("rightPadding").toReal();
        const qreal bottom = box->height() - popup->property("bottomPadding").toReal();
        // The painted size is compared with the label, and the label with the padded box. Either
        // check alone would miss text that spills over the label's edges or a label that reaches
        // into the padding.
        const qreal textWidth = label->property("contentWidth").toReal();
        const qreal textHeight = label->property("contentHeight").toReal();
        QVERIFY2(textWidth > 0 && textWidth <= drawn.width() && textHeight <= drawn.height() && drawn.left() >= left &&
                     drawn.right() <= right && drawn.top() >= popup->property("topPadding").toReal() &&
                     drawn.bottom() <= bottom,
                 qPrintable(QString("text %1 x %2 in a label from %3 to %4 (top %5, bottom %6); the box has room "
                                    "from %7 to %8 and down to %9")
                                .arg(textWidth)
                                .arg(textHeight)
                                .arg(drawn.left())
                                .arg(drawn.right())
                                .arg(drawn.top())
                                .arg(drawn.bottom())
                                .arg(left)
                                .arg(right)
                                .arg(bottom)));
        // The box as a whole must lie within the window too, since text that fits its box could
        // still be cut off at the window's edge.
        QVERIFY(QRectF(QPointF(0, 0), window->size()).contains(box->mapRectToScene(box->boundingRect())));

        // A press outside the popup closes it.
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, QPoint(10, window->height() - 10));
        QTRY_VERIFY(!item(windowRoot, showing("QQuickLabel", shown)));
        QTRY_VERIFY(settled());
    }

    // A workout that does not reach the disk: a banner above the page says so, until tapped.
    void workoutNotSavedBanner()
    {
        auto *t = qobject_cast<faketreadmill *>(manager->device());
        QVERIFY(t);
        QQuickItem *banner = item(top(), named(QStringLiteral("workoutBanner")));
        QVERIFY(banner);
        QVERIFY(!onScreen(banner));
        QTemporaryDir workouts;
        manager->recordWorkouts(workouts.path());
        workoutrecorder *recorder = manager->recorder();
        diskfile::setSpaceLeft(0);
        t->speedKmh = 10;
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(banner), 10000);
        QQuickItem *text = item(banner, named(QStringLiteral("workoutBannerText")));
        QVERIFY(text);
        QVERIFY2(text->property("text").toString().startsWith("workout journal cannot be written: "),
                 qPrintable(text->property("text").toString()));
        QCOMPARE(text->property("text").toString(), form->workoutFailure());
        // Whole on the screen, above the page.
        QVERIFY(QRectF(QPointF(0, 0), window->size()).contains(banner->mapRectToScene(banner->boundingRect())));
        QVERIFY(text->property("contentHeight").toReal() <= text->height());
        QVERIFY(click(banner));
        QTRY_VERIFY(!onScreen(banner));
        QCOMPARE(form->workoutFailure(), QString());
        diskfile::setSpaceLeft(-1);
        recorder->stop();
        QVERIFY(!recorder->lastWritten().isEmpty());
        // The warnings were this test's own.
        QMutexLocker lock(&problemsMutex);
        problems.erase(
            std::remove_if(problems.begin(), problems.end(),
                           [](const QString &p) { return p.startsWith("workout journal cannot be written: "); }),
            problems.end());
    }

    void programWithDashboard()
    {
        programrun run({"-qml"});
        QVERIFY(run.started());
        QVERIFY(run.waitForError("completed"));
        QVERIFY(run.waitForError("no bluetooth dongle found!"));
        // Time for a late warning or a crash to show. The program must still be running
        // afterwards, although no Bluetooth adapter was found.
        QTest::qWait(1500);
        QCOMPARE(run.process.state(), QProcess::Running);
        // Qt's own Bluetooth stack may complain about the missing adapter; the documents may not.
        for (const QString &line : run.errorOutput().split('\n'))
            if (line.startsWith("Warning:") || line.startsWith("Critical:"))
                QVERIFY2(line.contains("Bluez"), qPrintable(line));
        run.signal(SIGINT);
        QVERIFY(run.finish());
        // Exit code 0 after SIGINT means that the program handled the signal and left in order,
        // rather than being killed by it.
        QCOMPARE(run.process.exitCode(), 0);
    }

    // The dashboard's run from -simulate writes its workout, which the application's Stop ends.
    void workoutWithDashboard()
    {
        QTemporaryDir workouts;
        programrun run({"-qml", "-simulate", "domyos-treadmill", "-workouts", workouts.path()});
        QVERIFY(run.started());
        // The file is written only when the simulated run has ended, hence the 90 seconds.
        QVERIFY(run.waitForError("workout written: ", 90000));
        const QStringList fits = QDir(workouts.path()).entryList({"*.fit"});
        QCOMPARE(fits.size(), 1);
        // completeBaseName() cuts off only the last ending, so a name with other dots in it stays
        // whole. The .tcx file must carry the same base name.
        const QString base = workouts.filePath(QFileInfo(fits.first()).completeBaseName());
        QString error;
        const QJsonObject fit = workoutfiles::decodeFit(base + ".fit", &error);
        // An empty object stands for a file that could not be decoded, and the error text is shown
        // as the reason.
        QVERIFY2(!fit.isEmpty(), qPrintable(error));
        QVERIFY(fit.value("integrity").toBool() && fit.value("errors").toArray().isEmpty());
        QVERIFY(fit.value("records").toArray().size() >= 10);
        QVERIFY(QFile::exists(base + ".tcx"));
        run.signal(SIGINT);
        QVERIFY(run.finish());
    }

    void documentThatFailsToLoad()
    {
        // A dialog module that cannot load makes the window fail: the program ends with -1.
        QTemporaryDir imports;
        QVERIFY(QDir(imports.path()).mkpath("QtQuick/Dialogs"));
        QFile qmldir(imports.filePath("QtQuick/Dialogs/qmldir"));
        QVERIFY(qmldir.open(QIODevice::WriteOnly));
        // The plugin names a library that does not exist, so importing the module fails.
        qmldir.write("module QtQuick.Dialogs\nplugin missingdialogs\n");
        qmldir.close();
        // The import path puts this folder ahead of Qt's own, so the broken module hides the real
        // dialogs. Only the child process gets the variable.
        programrun run({"-qml"}, {"QML2_IMPORT_PATH=" + imports.path()});
        // No signal is sent: the program has to end by itself within 20 seconds.
        QVERIFY(run.finish(20000));
        QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
        // An exit status keeps only the low 8 bits, so -1 arrives as 255. The check above makes
        // sure that it came from a normal exit and not from a crash.
        QCOMPARE(run.process.exitCode(), 255);
        QVERIFY(run.errorOutput().contains("failed to load component"));
    }
};

int main(int argc, char **argv)
{
    // The dashboard runs on a plain QGuiApplication, as the program does with -qml.
    QGuiApplication app(argc, argv);
    // QSettings without arguments derives its location from these two names, so they are set
    // before the test first reads or writes a key.
    app.setOrganizationName(QStringLiteral("Moorvale"));
    app.setApplicationName(QStringLiteral("Kestrun"));
    tst_dashboard_gl test;
    // The exit code is the result of qExec(), which is zero only if no test failed.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_dashboard_gl.moc"
