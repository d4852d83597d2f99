#include "startup.h"

#include "bike.h"
#include "bluetooth.h"
#include "homeform.h"
#include "logging.h"
#include "options.h"
#include "radio.h"
#include "simcatalog.h"
#include "simradio.h"
#include "treadmill.h"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QSettings>
#include <QStyleFactory>

#include <cstdio>

namespace {
QCoreApplication *makeApplication(int &argc, char **argv, bool noGui)
{
    if (noGui)
        return new QCoreApplication(argc, argv);
    if (forceQml)
        return new QGuiApplication(argc, argv);
    auto *app = new QApplication(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setPalette(darkPalette());
    return app;
}
} // namespace

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
    p.setColor(QPalette::Base, QColor(42, 42, 42));
    p.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    p.setColor(QPalette::ToolTipBase, Qt::white);
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    p.setColor(QPalette::Dark, QColor(35, 35, 35));
    p.setColor(QPalette::Shadow, QColor(20, 20, 20));
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    p.setColor(QPalette::BrightText, Qt::red);
    p.setColor(QPalette::Link, QColor(42, 130, 218));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, QColor(127, 127, 127));
    return p;
}

QCoreApplication *createApplication(int &argc, char **argv)
{
    const bool noGui = parseCommandLine(argc, argv);
    return makeApplication(argc, argv, noGui);
}

int kestrunMain(int argc, char **argv)
{
    // Checked before any application object exists, so a bad -simulate starts nothing.
    const bool noGui = parseCommandLine(argc, argv);
    if (showHelp) {
        fputs(usageText(simcatalog::names()).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (simulate && !simcatalog::contains(simulateName)) {
        const QStringList known = simcatalog::names();
        fprintf(stderr, "kestrun: unknown simulation \"%s\"; known: %s\n", simulateName.toLocal8Bit().constData(),
                known.isEmpty() ? "none" : known.join(QStringLiteral(", ")).toLocal8Bit().constData());
        return 2;
    }

    QCoreApplication *app = makeApplication(argc, argv, noGui);
    app->setOrganizationName(QStringLiteral("Moorvale"));
    app->setOrganizationDomain(QStringLiteral("moorvale.org"));
    app->setApplicationName(QStringLiteral("Kestrun"));

    int result = 0;
    {
        QSettings settings;
        settings.setValue(QStringLiteral("miles_unit"), miles);
        settings.sync();

        qInstallMessageHandler(myMessageOutput);
        qDebug() << "version 1.3.1";

        simradio *air = nullptr;
        if (simulate) {
            air = new simradio;
            radio::install(air);
        }

        if (!forceQml && onlyVirtualBike) {
            new bike();
            if (air)
                simcatalog::start(simulateName, air);
            result = app->exec();
        } else if (!forceQml && onlyVirtualTreadmill) {
            new treadmill();
            if (air)
                simcatalog::start(simulateName, air);
            result = app->exec();
        } else {
            if (air)
                simcatalog::start(simulateName, air);
            auto *manager = new bluetooth(!nologs, deviceName, noWriteResistance, noHeartService, pollDeviceTime,
                                          noConsole, testResistance, bikeResistanceOffset, bikeResistanceGain);
            if (forceQml && !noGui) {
                QQmlApplicationEngine engine;
                const QUrl url(QStringLiteral("qrc:/main.qml"));
                QObject::connect(
                    &engine, &QQmlApplicationEngine::objectCreated, app,
                    [url](QObject *obj, const QUrl &objUrl) {
                        if (!obj && url == objUrl)
                            QCoreApplication::exit(-1);
                    },
                    Qt::QueuedConnection);
                engine.load(url);
                // Lives for the process; it copes with a window that failed to load.
                new homeform(&engine, manager);
                result = app->exec();
            } else {
                result = app->exec();
            }
            Q_UNUSED(manager)
        }
    }
    delete app;
    return result;
}
