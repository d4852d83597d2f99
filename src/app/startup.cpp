#include "startup.h"

#include "bike.h"
#include "bluetooth.h"
#include "bluezpairingagent.h"
#include "bridgestatus.h"
#include "buildinfo.h"
#include "capturedevice.h"
#include "captureradio.h"
#include "capturewriter.h"
#include "datafolder.h"
#include "headlessprogram.h"
#include "homeform.h"
#include "logging.h"
#include "mainwindow.h"
#include "mqttbridge.h"
#include "options.h"
#include "radio.h"
#include "radiochoice.h"
#include "signalhandler.h"
#include "startsettings.h"
#include "simcatalog.h"
#include "simradio.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"
#include "webpage.h"
#include "webserver.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLockFile>
#include <QQmlApplicationEngine>
#include <QSettings>
#include <QStyleFactory>

#include <cstdio>
#include <memory>
#include <optional>
#include <unistd.h>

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

// The stand-alone virtual devices have no discovery manager to stamp and log their lines; without
// them a failed advertising would go unnoticed. Stamped the way the manager does it.
void logStandalone(const QString &string)
{
    qDebug() << QDateTime::currentDateTime().toString() + QStringLiteral(" ") +
                    QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(" ") + string;
}

// Ctrl-C or a closed terminal ends a stand-alone virtual device as it ends the bridge: at once and
// with code 0, before any destructor of the Bluetooth stack can run.
class standaloneinterrupt : public SignalHandler
{
public:
    standaloneinterrupt() : SignalHandler(SIG_INT | SIG_HUP | SIG_USR1 | SIG_USR2 | SIG_PIPE) {}
    bool handleSignal(int signal) override
    {
        if (signal == SIG_USR1 || signal == SIG_USR2) {
            logStandalone(signal == SIG_USR1 ? QStringLiteral("SIGUSR1 ignored") : QStringLiteral("SIGUSR2 ignored"));
            return false;
        }
        if (signal != SIG_INT && signal != SIG_HUP)
            return false;
        logStandalone(signal == SIG_INT ? QStringLiteral("SIGINT") : QStringLiteral("SIGHUP"));
        radio::current()->endingNow();
        flushLogs();
        fflush(nullptr);
        _exit(0);
    }
};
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

QObject *createStandaloneVirtualDevice(const bridgeoptions &options)
{
    if (forceQml)
        return nullptr;
    if (onlyVirtualBike) {
        // The offset and gain are fixed here; the options only reach the drivers.
        auto *device = new virtualbike(new bike(), noWriteResistance, noHeartService, 4, 1, nullptr, options);
        QObject::connect(device, &virtualbike::debug, logStandalone);
        return device;
    }
    if (onlyVirtualTreadmill) {
        auto *device = new virtualtreadmill(new treadmill(), noHeartService, nullptr, options);
        QObject::connect(device, &virtualtreadmill::debug, logStandalone);
        return device;
    }
    return nullptr;
}

QCoreApplication *createApplication(int &argc, char **argv)
{
    const bool noGui = parseCommandLine(argc, argv);
    return makeApplication(argc, argv, noGui);
}

namespace {
// The limits and centrals of the command line, else those of the settings file, and the rest of
// what the bridge is handed beyond the manager's constructor.
bridgeoptions bridgeOptions(const startsettings &fromFile)
{
    // A setting the command line overrides goes unsaid.
    for (const auto &note : fromFile.limitNotes) {
        const double given = note.first == QLatin1String("max_speed")     ? maxSpeed
                             : note.first == QLatin1String("max_incline") ? maxIncline
                                                                          : double(maxResistance);
        if (given < 0)
            qDebug().noquote() << note.second;
    }
    bridgeoptions options;
    requestlimits &l = options.limits;
    l.maxSpeed = maxSpeed >= 0 ? maxSpeed : fromFile.limits.maxSpeed;
    l.maxIncline = maxIncline >= 0 ? maxIncline : fromFile.limits.maxIncline;
    l.maxResistance = maxResistance >= 0 ? maxResistance : fromFile.limits.maxResistance;
    if (l.any())
        qDebug().noquote() << "requests held to: speed" << l.maxSpeed << "km/h, incline" << l.maxIncline
                           << "%, resistance" << l.maxResistance << "(-1: no limit)";

    centralallowlist &list = options.allowed;
    const char *from = "-allow-central";
    if (!allowCentrals.isEmpty()) {
        list = centralallowlist();
        for (const QString &a : qAsConst(allowCentrals))
            list.addresses << QBluetoothAddress(a);
    } else {
        for (const QString &note : fromFile.allowNotes)
            qDebug().noquote() << note;
        list = fromFile.allowed;
        from = "setting allow_central";
    }
    if (list.any())
        qDebug().noquote() << "control points take writes only from" << list.text()
                           << "(" + QString::fromLatin1(from) + ")";
    options.requirePairing = requirePairing;
    options.maxCentrals = maxCentrals;
    options.fullFtms = fullFtms;
    options.runningSpeed = rscService;
    options.cyclingPower = cpsService;
    options.power = powerCorrection;
    if (powerCorrection.any())
        qDebug().noquote() << "bike power corrected:" << powerCorrection.text();
    return options;
}
// The broker's options from the command line, its credentials read from their file; empty host
// with the reason in error when they cannot be used.
mqttoptions mqttOptions(QString *error)
{
    mqttoptions o;
    o.tls = mqttTls;
    o.caFile = mqttCa;
    o.port = mqttPort > 0 ? mqttPort : mqttTls ? 8883 : 1883;
    o.id = mqttbridge::defaultId();
    o.version = QStringLiteral(KESTRUN_VERSION);
    if (!mqttCa.isEmpty() && !QFileInfo(mqttCa).isReadable())
        *error = QStringLiteral("-mqtt-ca: cannot read ") + mqttCa;
    else if (mqttCredentials.isEmpty() || mqttbridge::readCredentials(mqttCredentials, &o.user, &o.password, error))
        o.host = mqttHost;
    else
        error->prepend(QStringLiteral("-mqtt-credentials: "));
    return o;
}
} // namespace

int kestrunMain(int argc, char **argv)
{
    // Checked before any application object exists, so a bad -simulate starts nothing.
    const bool noGui = parseCommandLine(argc, argv);
    if (showHelp) {
        fputs(usageText(simcatalog::names()).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!optionError.isEmpty()) {
        fprintf(stderr, "kestrun: %s\n", optionError.toLocal8Bit().constData());
        return 2;
    }
    if (showVersion) {
        fputs("kestrun " KESTRUN_VERSION "\n", stdout);
        return 0;
    }
    if (simulate && !simcatalog::contains(simulateName)) {
        const QStringList known = simcatalog::names();
        fprintf(stderr, "kestrun: unknown simulation \"%s\"; known: %s\n", simulateName.toLocal8Bit().constData(),
                known.isEmpty() ? "none" : known.join(QStringLiteral(", ")).toLocal8Bit().constData());
        return 2;
    }

    // A capture that cannot be replayed starts nothing either.
    std::optional<QList<capturerecord>> replayed;
    if (!replayFile.isEmpty()) {
        QFile file(replayFile);
        QString error;
        if (file.open(QIODevice::ReadOnly))
            replayed = capturefile::parse(file.readAll(), &error);
        else
            error = file.errorString();
        if (!replayed) {
            fprintf(stderr, "kestrun: the capture %s cannot be replayed: %s\n", replayFile.toLocal8Bit().constData(),
                    error.toLocal8Bit().constData());
            return 2;
        }
    }
    if (!captureDevice.isEmpty() && captureFile.isEmpty()) {
        fprintf(stderr, "kestrun: -capture-device needs -capture FILE\n");
        return 2;
    }

    // Before anything writes a file: the log, the state file and saved programs follow the
    // working directory, so an installed run moves there whatever directory it was started in.
    const QString folder = datafolder::chosen(dataDir, datafolder::installed());
    if (!folder.isEmpty()) {
        if (!trainProgram.isEmpty())
            trainProgram = QFileInfo(trainProgram).absoluteFilePath();
        if (!captureFile.isEmpty())
            captureFile = QFileInfo(captureFile).absoluteFilePath();
        QString error;
        if (!datafolder::enter(folder, &error)) {
            fprintf(stderr, "kestrun: %s\n", error.toLocal8Bit().constData());
            return 4;
        }
    }
    // Every folder this run writes, before anything is written or the machine is touched: a
    // folder that refuses files is said once here, not found out file by file.
    const bool standalone = (onlyVirtualBike || onlyVirtualTreadmill) && !forceQml;
    QList<datafolder::use> writes{{QStringLiteral("data"), QDir::currentPath()}};
    if (!noWorkouts && !standalone)
        writes.append({QStringLiteral("workouts"), workoutsDir});
    if (!nologs)
        writes.append({QStringLiteral("log"), QFileInfo(logfilename).absolutePath()});
    QString unwritable;
    if (!datafolder::writable(writes, &unwritable)) {
        fprintf(stderr, "kestrun: %s\n", unwritable.toLocal8Bit().constData());
        return 4;
    }
    // One run per data folder, from before its log is opened to its end.
    QLockFile instance(datafolder::lockName(QDir::currentPath()));
    QString holder;
    switch (datafolder::lock(&instance, &holder)) {
    case datafolder::locking::taken:
        break;
    case datafolder::locking::held:
        fprintf(stderr, "kestrun: the data folder %s is in use by %s\n", QDir::currentPath().toLocal8Bit().constData(),
                holder.toLocal8Bit().constData());
        return 5;
    case datafolder::locking::failed:
        fprintf(stderr, "kestrun: cannot write the data folder %s: its lock %s cannot be made\n",
                QDir::currentPath().toLocal8Bit().constData(),
                datafolder::lockName(QDir::currentPath()).toLocal8Bit().constData());
        return 4;
    }
    if (!folder.isEmpty() && !nologs)
        boundLogs(logbounds());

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
        qDebug() << "version " KESTRUN_VERSION;
        if (!folder.isEmpty())
            qDebug().noquote() << "data folder" << QDir::currentPath();
        const startsettings fromFile = startsettings::read(settings);
        const bridgeoptions options = bridgeOptions(fromFile);
        // Without a window the program of -train runs on its own; one that cannot run ends the
        // start here, before anything is touched.
        std::unique_ptr<headlessprogram> headless;
        if (noGui && !trainProgram.isEmpty()) {
            QString error;
            headless = headlessprogram::load(trainProgram, options.limits, error);
            if (!headless) {
                fprintf(stderr, "kestrun: %s\n", error.toLocal8Bit().constData());
                qInstallMessageHandler(nullptr);
                delete app;
                return 2;
            }
        }
        if (requirePairing) {
            // bluetoothd (or Qt's own server) refuses a write from a central that is not paired
            // with the ATT error itself: the refusal never reaches this program, only the
            // pairing that follows does.
            qDebug().noquote() << "control points take writes only over an encrypted link (-require-pairing)";
            if (!simulate && !replayed) {
                auto *agent = new bluezpairingagent(QDBusConnection::systemBus(), app);
                QObject::connect(agent, &bluezpairingagent::asked, agent,
                                 [](const QString &what) { qDebug().noquote() << "pairing agent: agreed to" << what; });
                if (!agent->registerAgent())
                    qDebug().noquote() << "pairing agent not registered: centrals cannot pair";
            }
        }

        // The page's port and the broker's files before the machine is touched: an output that
        // cannot start ends the start here.
        std::unique_ptr<webserver> listening;
        mqttoptions mqtt;
        {
            QString error;
            if (webPort > 0 && !(listening = webpage::listen(webAddress, webPort, &error)))
                error.prepend(QStringLiteral("-web: "));
            if (error.isEmpty() && !mqttHost.isEmpty())
                mqtt = mqttOptions(&error);
            if (!error.isEmpty()) {
                fprintf(stderr, "kestrun: %s\n", error.toLocal8Bit().constData());
                qInstallMessageHandler(nullptr);
                delete app;
                return 6;
            }
        }

        simradio *air = nullptr;
        if (simulate || replayed) {
            air = new simradio;
            radio::install(air);
        } else {
            QString error;
            if (!radiochoice::install(machineAdapter, peripheralAdapter, notifySockets, &error)) {
                fprintf(stderr, "kestrun: %s\n", error.toLocal8Bit().constData());
                qInstallMessageHandler(nullptr);
                delete app;
                return 3;
            }
        }

        // The simulated peers are put on the air itself, and the capture goes over it after them.
        auto startPeers = [&] {
            if (!air)
                return;
            if (simulate)
                simcatalog::start(simulateName, air);
            if (replayed && !simcatalog::startReplay(*replayed, air))
                qDebug().noquote() << "replay: the capture holds no machine that connected";
        };
        auto startCapture = [&] {
            if (captureFile.isEmpty())
                return true;
            // Lives for the process, over the radio chosen above; every line is written through.
            auto *writer = new capturewriter(app);
            QString error;
            if (!writer->open(captureFile, captureKeepAddress, &error)) {
                fprintf(stderr, "kestrun: %s\n", error.toLocal8Bit().constData());
                return false;
            }
            radio::install(new captureradio(radio::current(), writer));
            qDebug().noquote() << "capture: recording into" << captureFile
                               << (captureKeepAddress ? "(with the machine's address)" : "(no address)");
            return true;
        };

        if (!captureDevice.isEmpty()) {
            // Only looked at: no driver, no PaceRelay.
            new standaloneinterrupt;
            startPeers();
            if (!startCapture()) {
                qInstallMessageHandler(nullptr);
                delete app;
                return 4;
            }
            auto *looker = new capturedevice(captureDevice, app);
            QObject::connect(looker, &capturedevice::debug, looker,
                             [](const QString &line) { qDebug().noquote() << line; });
            looker->start();
            result = app->exec();
        } else if (createStandaloneVirtualDevice(options)) {
            if (headless)
                qDebug().noquote() << "trainprogram not run: a stand-alone virtual device drives no machine";
            new standaloneinterrupt;
            startPeers();
            if (!startCapture()) {
                qInstallMessageHandler(nullptr);
                delete app;
                return 4;
            }
            result = app->exec();
        } else {
            // The command line wins over the setting of the dashboard's settings page.
            const QString strap = heartStrap.isEmpty() ? fromFile.heartStrap : heartStrap;
            startPeers();
            if (air && !strap.isEmpty())
                simcatalog::startHeartStrap(strap);
            if (!startCapture()) {
                qInstallMessageHandler(nullptr);
                delete app;
                return 4;
            }
            auto *manager = new bluetooth(!nologs, deviceName, noWriteResistance, noHeartService, pollDeviceTime,
                                          noConsole, testResistance, bikeResistanceOffset, bikeResistanceGain);
            manager->setOptions(options);
            manager->setEnding([] { flushLogs(); });
            manager->followHeartStrap(strap);
            if (!noWorkouts)
                manager->recordWorkouts(workoutsDir, QStringLiteral(KESTRUN_VERSION));
            if (headless)
                headless->attach(manager);
            // The outputs read the bridge and never drive it; they go before the manager's program.
            std::unique_ptr<bridgestatus> shown;
            std::unique_ptr<webpage> page;
            std::unique_ptr<mqttbridge> broker;
            if (listening || !mqtt.host.isEmpty())
                shown.reset(new bridgestatus(manager, [&headless]() -> const trainprogram * {
                    return headless ? headless->program() : nullptr;
                }));
            if (!mqtt.host.isEmpty()) {
                broker.reset(new mqttbridge(shown.get(), mqtt));
                QString error;
                if (broker->start(&error))
                    qDebug().noquote() << "mqtt: publishing to"
                                       << mqtt.host + QLatin1Char(':') + QString::number(mqtt.port)
                                       << "under kestrun/" + mqtt.id +
                                              (mqtt.tls ? QStringLiteral(", over TLS") : QString());
                else {
                    // TLS files that libmosquitto refuses: the bridge goes on without the broker.
                    qWarning().noquote() << "mqtt: not started:" << error;
                    broker.reset();
                }
            }
            if (listening) {
                const int port = listening->port();
                page.reset(new webpage(shown.get(), manager->recorder(), std::move(listening)));
                const QString where =
                    (webAddress.contains(QLatin1Char(':')) ? QLatin1Char('[') + webAddress + QLatin1Char(']')
                                                           : webAddress) +
                    QLatin1Char(':') + QString::number(port);
                qDebug().noquote() << "web page (read-only) on http://" + where + "/";
                if (!webpage::loopback(webAddress))
                    qWarning().noquote() << "web page reachable from the network on" << where
                                         << "(no password; anyone who reaches it sees the bridge)";
            }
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
                // The window goes before the application object does.
                std::unique_ptr<MainWindow> window;
                if (qobject_cast<QApplication *>(app)) {
                    window.reset(trainProgram.isEmpty() ? new MainWindow(manager)
                                                        : new MainWindow(manager, trainProgram));
                    window->show();
                }
                result = app->exec();
            }
            Q_UNUSED(manager)
        }
    }
    delete app;
    return result;
}
