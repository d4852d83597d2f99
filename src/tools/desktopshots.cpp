// Pictures of the desktop window and its charts dialog for the README: the program on the
// simulated air with a simulated machine and training application, a short training program
// loaded and started, Chart checked, left running for a few seconds.
//
//   desktopshots SIMULATION OUTPUT_PREFIX [SECONDS] [WIDTHxHEIGHT]
//
// writes OUTPUT_PREFIX.png (the window) and OUTPUT_PREFIX-charts.png, each as big as a screen of
// the size given fits them (the window fills it, as it does when it is bigger than the screen).
// Exit code 0 when the machine and the training application were connected at the moment of the
// pictures.
#include "bluetooth.h"
#include "bluetoothdevice.h"
#include "charts.h"
#include "mainwindow.h"
#include "programloader.h"
#include "radio.h"
#include "simcatalog.h"
#include "simradio.h"
#include "startup.h"
#include "trainprogram.h"
#include "trainrow.h"

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {
trainrow row(int seconds, double speed, double inclination)
{
    trainrow r;
    r.duration = QTime(0, 0, 0).addSecs(seconds);
    r.speed = speed;
    r.inclination = inclination;
    r.forcespeed = true;
    return r;
}

bool save(QWidget *widget, const QString &path)
{
    const bool ok = widget->grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
    return ok;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: desktopshots SIMULATION OUTPUT_PREFIX [SECONDS]\n");
        return 2;
    }
    const QString simulation = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const int seconds = argc > 3 ? qMax(1, atoi(argv[3])) : 8;
    QSize screenSize;
    if (argc > 4) {
        const QStringList wh = QString::fromLocal8Bit(argv[4]).split(QLatin1Char('x'));
        screenSize = wh.size() == 2 ? QSize(wh.at(0).toInt(), wh.at(1).toInt()) : QSize();
        if (screenSize.isEmpty()) {
            fprintf(stderr, "desktopshots: the size is WIDTHxHEIGHT, such as 800x480\n");
            return 2;
        }
    }

    // The same application object the program makes for the window.
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());
    app.setOrganizationName(QStringLiteral("Moorvale"));
    app.setApplicationName(QStringLiteral("Kestrun"));

    auto *air = new simradio;
    radio::install(air);
    if (!simcatalog::start(simulation, air)) {
        fprintf(stderr, "desktopshots: unknown simulation \"%s\"; known: %s\n", qPrintable(simulation),
                qPrintable(simcatalog::names().join(QStringLiteral(", "))));
        return 2;
    }
    auto *manager = new bluetooth(false, QString());

    // A short program, so the table, the program times and the distance have something to show.
    QTemporaryDir dir;
    const QString programFile = dir.filePath(QStringLiteral("short.xml"));
    {
        trainprogram program({row(20, 6, 1), row(40, 8, 2), row(60, 7, 0.5)}, nullptr);
        program.save(programFile);
    }

    MainWindow window(manager, programFile);
    if (!screenSize.isEmpty())
        window.resize(screenSize);
    window.show();
    window.findChild<QPushButton *>(QStringLiteral("chart"))->setChecked(true);

    // Start the machine with the program once its link is up, as a user would.
    QTimer starter;
    starter.setInterval(200);
    QObject::connect(&starter, &QTimer::timeout, [&] {
        bluetoothdevice *dev = manager->device();
        // The window reads the program in the background: started before it is in, the rows
        // would not run.
        if (dev && dev->connected() && !window.findChild<programloader *>()->busy()) {
            starter.stop();
            window.findChild<QPushButton *>(QStringLiteral("start"))->click();
        }
    });
    starter.start();

    QTimer::singleShot(seconds * 1000 - 500, [&] {
        if (Charts && !screenSize.isEmpty())
            Charts->resize(screenSize);
    });

    int result = 1;
    QTimer::singleShot(seconds * 1000, [&] {
        QDir().mkpath(QFileInfo(prefix).absolutePath());
        const bool machine = window.findChild<QPushButton *>(QStringLiteral("connectionToTreadmill"))->isEnabled();
        const bool application = window.findChild<QPushButton *>(QStringLiteral("connectionToZwift"))->isEnabled();
        bool ok = save(&window, prefix + QStringLiteral(".png"));
        if (Charts)
            ok = save(Charts, prefix + QStringLiteral("-charts.png")) && ok;
        else
            fprintf(stderr, "desktopshots: the charts dialog did not open\n");
        if (!machine || !application)
            fprintf(stderr, "desktopshots: machine %s, training application %s\n",
                    machine ? "connected" : "not connected", application ? "connected" : "not connected");
        result = ok && Charts && machine && application ? 0 : 1;
        app.quit();
    });
    app.exec();
    return result;
}
