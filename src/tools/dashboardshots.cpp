// Takes the pictures of the dashboard for the documentation: the program's own documents and
// controller over a simulated machine, drawn by a real OpenGL context (run it under Xvfb with Mesa;
// the software scene graph leaves out the Material backgrounds and shadows).
//
//   dashboardshots -simulate NAME -home FILE.png [-settings FILE.png] [-size WIDTHxHEIGHT] [-miles]
//
// The window is as big as the screen of the size given (640 x 480 without one).
#include "bike.h"
#include "bluetooth.h"
#include "bluetoothdevice.h"
#include "homeform.h"
#include "radio.h"
#include "simcatalog.h"
#include "simradio.h"
#include "trainprogram.h"
#include "trainrow.h"
#include "treadmill.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <tuple>

namespace {
bool verbose = false;
int problems = 0;

void messages(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        ++problems;
    if (verbose || type != QtDebugMsg)
        fprintf(stderr, "%s\n", msg.toLocal8Bit().constData());
}

// Runs the event loop until the condition holds or the time is up.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void pause(int ms)
{
    waitFor([] { return false; }, ms);
}

bool save(QQuickWindow *window, const QString &file)
{
    const QImage image = window->grabWindow();
    if (image.isNull() || !image.save(file)) {
        fprintf(stderr, "dashboardshots: could not write %s\n", file.toLocal8Bit().constData());
        return false;
    }
    fprintf(stderr, "wrote %s (%dx%d)\n", file.toLocal8Bit().constData(), image.width(), image.height());
    return true;
}

QString argument(const QStringList &args, const QString &option)
{
    const int i = args.indexOf(option);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
}
} // namespace

int main(int argc, char **argv)
{
    // A settings store of its own, so the pictures never depend on, or change, the user's.
    QTemporaryDir settingsHome;
    qputenv("XDG_CONFIG_HOME", settingsHome.path().toLocal8Bit());

    QGuiApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Moorvale"));
    app.setOrganizationDomain(QStringLiteral("moorvale.org"));
    app.setApplicationName(QStringLiteral("Kestrun"));

    const QStringList args = app.arguments();
    const QString machine = argument(args, QStringLiteral("-simulate"));
    const QString homeShot = argument(args, QStringLiteral("-home"));
    const QString settingsShot = argument(args, QStringLiteral("-settings"));
    const QStringList wh = argument(args, QStringLiteral("-size")).split(QLatin1Char('x'));
    const QSize size = wh.size() == 2 ? QSize(wh.at(0).toInt(), wh.at(1).toInt()) : QSize(640, 480);
    verbose = args.contains(QStringLiteral("-verbose"));
    if (machine.isEmpty() || homeShot.isEmpty() || size.isEmpty()) {
        fprintf(stderr, "usage: dashboardshots -simulate NAME -home FILE.png [-settings FILE.png] "
                        "[-size WIDTHxHEIGHT] [-miles] [-verbose]\n");
        return 2;
    }
    qInstallMessageHandler(messages);
    QSettings().setValue(QStringLiteral("miles_unit"), args.contains(QStringLiteral("-miles")));

    auto *air = new simradio;
    radio::install(air);
    if (!simcatalog::start(machine, air)) {
        fprintf(stderr, "dashboardshots: unknown simulation \"%s\"; known: %s\n", machine.toLocal8Bit().constData(),
                simcatalog::names().join(QStringLiteral(", ")).toLocal8Bit().constData());
        return 2;
    }
    auto *manager = new bluetooth(true, QString());

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    window->resize(size);
    auto *form = new homeform(&engine, manager);

    // For a treadmill, a short program chosen in the file dialog as a user would, so the program's
    // progress shows; its first row asks what the training application asks. A bike takes no
    // program's speed or inclination.
    QTemporaryDir programDir;
    const QString programFile = programDir.filePath(QStringLiteral("short.xml"));
    {
        QList<trainrow> rows;
        for (const auto &r :
             {std::make_tuple(120, 8.0, 1.5), std::make_tuple(180, 10.0, 2.0), std::make_tuple(120, 6.0, 0.0)}) {
            trainrow row;
            row.duration = QTime(0, 0).addSecs(std::get<0>(r));
            row.speed = std::get<1>(r);
            row.inclination = std::get<2>(r);
            row.forcespeed = true;
            rows << row;
        }
        trainprogram(rows, nullptr).save(programFile);
    }
    if (machine.contains(QLatin1String("treadmill")))
        QMetaObject::invokeMethod(window, "trainprogram_open_clicked", Q_ARG(QUrl, QUrl::fromLocalFile(programFile)));

    // A moment of a real session: the machine linked and moving, the training application riding
    // and its first slope or resistance change taken.
    const bool riding = waitFor(
        [&] {
            bluetoothdevice *d = manager->device();
            if (!d || !d->connected() || !form->getZwift())
                return false;
            if (d->deviceType() == bluetoothdevice::Treadmill)
                return d->currentSpeed() >= 7.9 && static_cast<treadmill *>(d)->currentInclination() > 0;
            if (d->deviceType() == bluetoothdevice::Bike)
                return d->currentSpeed() > 0 && static_cast<bike *>(d)->currentResistance() > 1;
            return d->currentSpeed() > 0;
        },
        60000);
    if (!riding)
        fprintf(stderr, "dashboardshots: the session did not get going within a minute\n");
    pause(2500); // two refreshes, so every tile shows the running values
    bool ok = riding && save(window, homeShot);

    if (ok && !settingsShot.isEmpty()) {
        QQmlExpression push(qmlContext(window), window, QStringLiteral("stackView.push(\"settings.qml\")"));
        push.evaluate();
        pause(1500); // the page slides in
        ok = save(window, settingsShot);
    }
    if (problems) {
        fprintf(stderr, "dashboardshots: %d warnings while drawing\n", problems);
        ok = false;
    }
    return ok ? 0 : 1;
}
