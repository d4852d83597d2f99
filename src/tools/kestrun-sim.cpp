// kestrun-sim: one simulated machine, or the simulated training application, on a real
// Bluetooth adapter. It is the same code the tests run on the simulated air, here on BlueZ, so a
// bridge and a training application can be tried with two adapters and no machine:
//
//   kestrun-sim -adapter hci1 domyos-treadmill     a treadmill that advertises and answers
//   kestrun-sim -adapter hci2 training-app         an application that finds PaceRelay and rides
//   kestrun-sim -adapter hci4 heart-strap          a chest strap for -heart-strap
//   kestrun-sim -adapter hci5 sports-watch         a watch that reads PaceRelay's RSC or CPS
//   kestrun-sim -adapter hci1 -replay FILE         the machine a capture recorded
//
// The peripheral goes through bluetoothd's D-Bus API (no privilege needed), the central through
// Qt Bluetooth, both on the named adapter. SIGINT or SIGTERM switches the machine off (its link
// drops, as when a console is switched off) and ends the program.

#include "bluezadapter.h"
#include "bluezradio.h"
#include "radio.h"
#include "replaymachine.h"

#include "bluezdbus.h"
#include "bluezpairingagent.h"
#include "simcatalog.h"
#include "simheartstrap.h"
#include "simmachine.h"
#include "simtoorxtreadmill.h"
#include "simtrainingapp.h"
#include "simwatch.h"

#include <QBluetoothAddress>
#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDateTime>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    (void)!write(signalPipe[1], &c, 1);
}

void say(const QString &line)
{
    const QString stamped = QDateTime::currentDateTime().toString(Qt::ISODateWithMs) + QStringLiteral(" ") + line;
    fprintf(stderr, "%s\n", stamped.toLocal8Bit().constData());
    fflush(stderr);
}

struct options
{
    QString adapter;
    bluezadapter local; // the adapter found for it
    QString name;
    QString machineName;
    QString peer;
    QString session = QStringLiteral("auto");
    QString replay;
    bool list = false;
    bool help = false;
    bool reconnect = true;
    int renewSeconds = 0;
    int stepMs = 0;
    double cadence = 75;
    int bpm = -1;
};

// What runs on the air; stop() switches it off and calls done once its link is gone.
struct running
{
    std::function<void(std::function<void()> done)> stop;
};

running watchMachine(simmachine *m, const options &o)
{
    if (o.renewSeconds > 0) {
        // Some controllers (BlueZ's emulator among them) report an advertiser to a scanner only
        // when its advertising is switched on; switching it off and on stands for the stream of
        // packets a real machine sends.
        auto *renew = new QTimer(m);
        QObject::connect(renew, &QTimer::timeout, m, [m] {
            if (m->isPoweredOn() && !m->isConnected()) {
                m->powerOff();
                m->powerOn();
            }
        });
        renew->start(o.renewSeconds * 1000);
    }
    QObject::connect(m, &simmachine::centralConnected, m, [] { say(QStringLiteral("machine: central connected")); });
    QObject::connect(m, &simmachine::centralDisconnected, m,
                     [] { say(QStringLiteral("machine: central disconnected")); });
    QObject::connect(m, &simmachine::written, m, [](const QByteArray &value) {
        say(QStringLiteral("machine: received ") + QString::fromLatin1(value.toHex(' ')));
    });
    auto *report = new QTimer(m);
    QObject::connect(report, &QTimer::timeout, m, [m] {
        if (!m->isConnected())
            return;
        say(QStringLiteral("machine: speed ") + QString::number(m->speed(), 'f', 1) + QStringLiteral(" target ") +
            QString::number(m->targetSpeed(), 'f', 1) + QStringLiteral(" incline ") +
            QString::number(m->incline(), 'f', 1) + QStringLiteral(" target ") +
            QString::number(m->targetIncline(), 'f', 1) + QStringLiteral(" resistance ") +
            QString::number(m->resistance()) + QStringLiteral(" target ") + QString::number(m->targetResistance()));
    });
    report->start(2000);
    say(QStringLiteral("machine: ") + m->name() + QStringLiteral(" on ") + m->address().toString());
    running r;
    r.stop = [m](std::function<void()> done) {
        if (!m->isConnected()) {
            m->powerOff();
            done();
            return;
        }
        QObject::connect(m, &simmachine::centralDisconnected, m, done);
        m->powerOff();
        QTimer::singleShot(3000, m, done);
    };
    return r;
}

running ride(simtrainingapp *app, const options &o)
{
    QObject::connect(app, &simtrainingapp::debug, app,
                     [](const QString &line) { say(QStringLiteral("app: ") + line); });
    QObject::connect(app, &simtrainingapp::readyToRide, app, [] { say(QStringLiteral("app: ready to ride")); });
    QObject::connect(app, &simtrainingapp::linkLost, app, [] { say(QStringLiteral("app: link lost")); });
    if (o.session == QLatin1String("none"))
        app->setSession(simtrainingapp::NoSession);
    else if (o.session == QLatin1String("treadmill"))
        app->setSession(simtrainingapp::TreadmillSession);
    else if (o.session == QLatin1String("bike"))
        app->setSession(simtrainingapp::BikeSession);
    else
        app->setSession(simtrainingapp::AutomaticSession);
    app->setAutoReconnect(o.reconnect);
    if (!o.peer.isEmpty())
        app->setPeerAddress(QBluetoothAddress(o.peer));
    if (o.stepMs > 0)
        app->setSessionStepMs(o.stepMs);
    app->start();
    running r;
    r.stop = [app](std::function<void()> done) {
        app->setAutoReconnect(false);
        app->disconnectFromPeer();
        QTimer::singleShot(500, app, done);
    };
    return r;
}

running wear(simwatch *watch, const options &o)
{
    QObject::connect(watch, &simwatch::debug, watch,
                     [](const QString &line) { say(QStringLiteral("watch: ") + line); });
    QObject::connect(watch, &simwatch::readyToRide, watch, [watch] {
        // What a watch asks of its sensors: the standard's answers come back.
        watch->writeRscControlPoint(QByteArray::fromHex("0100000000"));
        watch->writeCpsControlPoint(QByteArray::fromHex("0e"));
    });
    watch->setAutoReconnect(o.reconnect);
    if (!o.peer.isEmpty())
        watch->setPeerAddress(QBluetoothAddress(o.peer));
    watch->start();
    running r;
    r.stop = [watch](std::function<void()> done) {
        watch->setAutoReconnect(false);
        watch->disconnectFromPeer();
        QTimer::singleShot(500, watch, done);
    };
    return r;
}

// A classic machine is found by its adapter's name, and only while the adapter is discoverable.
void offerClassic(const bluezadapter &adapter, const QString &name)
{
    const auto set = [&adapter](const QString &property, const QVariant &value) {
        QDBusMessage m = QDBusMessage::createMethodCall(bluezdbus::service, adapter.path, bluezdbus::properties,
                                                        QStringLiteral("Set"));
        m << bluezdbus::adapter << property << QVariant::fromValue(QDBusVariant(value));
        const QDBusMessage reply = QDBusConnection::systemBus().call(m, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ErrorMessage)
            say(QStringLiteral("machine: ") + property + QStringLiteral(" not set: ") + reply.errorMessage());
    };
    set(QStringLiteral("Powered"), true);
    set(QStringLiteral("Alias"), name);
    set(QStringLiteral("DiscoverableTimeout"), 0u);
    set(QStringLiteral("Discoverable"), true);
}

running watchToorx(simtoorxtreadmill *m)
{
    QObject::connect(m, &simtoorxtreadmill::clientConnected, m, [] { say(QStringLiteral("machine: client connected")); });
    QObject::connect(m, &simtoorxtreadmill::clientDisconnected, m,
                     [] { say(QStringLiteral("machine: client disconnected")); });
    auto *report = new QTimer(m);
    QObject::connect(report, &QTimer::timeout, m, [m] {
        if (!m->isConnected())
            return;
        say(QStringLiteral("machine: polls ") + QString::number(m->polls()) + QStringLiteral(" speed ") +
            QString::number(m->speed(), 'f', 1) + QStringLiteral(" target ") +
            QString::number(m->targetSpeed(), 'f', 1) + QStringLiteral(" incline ") +
            QString::number(m->incline(), 'f', 1));
    });
    report->start(2000);
    say(QStringLiteral("machine: ") + m->name() + (m->isListening() ? QStringLiteral(" listening for RFCOMM")
                                                                    : QStringLiteral(" could not listen for RFCOMM")));
    running r;
    r.stop = [m](std::function<void()> done) {
        m->powerOff();
        QTimer::singleShot(500, m, done);
    };
    return r;
}

// What kestrun-sim adds around an entry of the catalogue: its lines, the stop, and for the
// classic machine its adapter made findable and a pairing agent.
running launch(const simcatalog::entry &e, const options &o)
{
    simcatalog::setup s;
    s.name = o.machineName;
    s.cadence = o.cadence;
    s.stepMs = o.stepMs;
    s.bpm = o.bpm;
    if (e.family == devicefamily::ToorxTreadmill) {
        if (s.name.isEmpty())
            s.name = simtoorxtreadmill::defaultName();
        offerClassic(o.local, s.name);
    }
    QObject *made = e.make(s);
    if (auto *app = qobject_cast<simtrainingapp *>(made))
        return ride(app, o);
    if (auto *watch = qobject_cast<simwatch *>(made))
        return wear(watch, o);
    if (auto *m = qobject_cast<simtoorxtreadmill *>(made)) {
        // The serial module pairs with anyone; bluetoothd refuses to while no agent answers.
        auto *agent = new bluezpairingagent(QDBusConnection::systemBus(), m);
        QObject::connect(agent, &bluezpairingagent::asked, m,
                         [](const QString &what) { say(QStringLiteral("machine: agreed to ") + what); });
        agent->registerAgent();
        return watchToorx(m);
    }
    if (auto *strap = qobject_cast<simheartstrap *>(made)) {
        auto *report = new QTimer(strap);
        QObject::connect(report, &QTimer::timeout, strap, [strap] {
            if (strap->isConnected())
                say(QStringLiteral("strap: heart ") + QString::number(strap->bpm()) + QStringLiteral(" bpm, sent ") +
                    QString::number(strap->measurementsSent()));
        });
        report->start(2000);
    }
    return watchMachine(qobject_cast<simmachine *>(made), o);
}

// The machine of a capture; a classic one has its adapter named and findable, as the catalogue's.
running replayCapture(const QList<capturerecord> &records, const options &o)
{
    for (const capturerecord &r : records)
        if (r.what == capturerecord::Advertisement && r.classic) {
            offerClassic(o.local, r.name);
            break;
        }
    auto *m = new replaymachine(records);
    QObject::connect(m, &replaymachine::debug, m, [](const QString &line) { say(QStringLiteral("machine: ") + line); });
    say(QStringLiteral("machine: ") + m->name() + QStringLiteral(" from its capture"));
    if (m->isClassic()) {
        auto *agent = new bluezpairingagent(QDBusConnection::systemBus(), m);
        agent->registerAgent();
    }
    running r;
    r.stop = [m](std::function<void()> done) {
        delete m;
        QTimer::singleShot(500, qApp, done);
    };
    return r;
}

QString usage(const QStringList &names)
{
    return QStringLiteral(
               "Usage: kestrun-sim [-adapter ADAPTER] [options] NAME\n"
               "       kestrun-sim [-adapter ADAPTER] -replay FILE\n"
               "       kestrun-sim -list\n"
               "Runs a simulated machine (a BLE peripheral, or for toorx-treadmill an RFCOMM server on a\n"
               "classic adapter, which it names and makes discoverable) or the simulated training\n"
               "application (a central that rides PaceRelay) on a real adapter, named like hci1 or by\n"
               "its address.\n"
               "\n"
               "  -adapter ADAPTER        hci1, or an address; the first adapter when left out\n"
               "  -renew-advertising S    machine: switch advertising off and on every S seconds until\n"
               "                          a central connects (for controllers that report it only then)\n"
               "  -name NAME              machine: the advertised name (default: the family's prefix and a\n"
               "                          random serial number)\n"
               "  -cadence RPM            bike: the rider's cadence (default 75)\n"
               "  -bpm N                  heart-strap: a fixed heart rate (default: a rider's, through\n"
               "                          intervals)\n"
               "  -peer ADDRESS           application, sports-watch: ride only the PaceRelay at this address\n"
               "  -session KIND           application: auto (default), treadmill, bike or none\n"
               "  -step-ms MS             application: time between the session's requests (default 3000);\n"
               "                          trx-treadmill, toorx-treadmill: a runner on the console changes\n"
               "                          speed and incline every MS (default 5000)\n"
               "  -no-reconnect           application, sports-watch: do not come back after a lost link\n"
               "  -replay FILE            the machine of a capture (kestrun -capture), in place of NAME:\n"
               "                          its advertisement, services and recorded answers\n"
               "\n"
               "Names: ") +
           (names.isEmpty() ? QStringLiteral("none in this build") : names.join(QStringLiteral(", "))) +
           QStringLiteral("\n");
}

options parse(const QStringList &args)
{
    options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("-adapter") && i + 1 < args.size())
            o.adapter = args.at(++i);
        else if (a == QLatin1String("-session") && i + 1 < args.size())
            o.session = args.at(++i);
        else if (a == QLatin1String("-renew-advertising") && i + 1 < args.size())
            o.renewSeconds = args.at(++i).toInt();
        else if (a == QLatin1String("-step-ms") && i + 1 < args.size())
            o.stepMs = args.at(++i).toInt();
        else if (a == QLatin1String("-name") && i + 1 < args.size())
            o.machineName = args.at(++i);
        else if (a == QLatin1String("-peer") && i + 1 < args.size())
            o.peer = args.at(++i);
        else if (a == QLatin1String("-cadence") && i + 1 < args.size())
            o.cadence = args.at(++i).toDouble();
        else if (a == QLatin1String("-bpm") && i + 1 < args.size())
            o.bpm = args.at(++i).toInt();
        else if (a == QLatin1String("-replay") && i + 1 < args.size())
            o.replay = args.at(++i);
        else if (a == QLatin1String("-no-reconnect"))
            o.reconnect = false;
        else if (a == QLatin1String("-list"))
            o.list = true;
        else if (a == QLatin1String("-help") || a == QLatin1String("--help"))
            o.help = true;
        else if (!a.startsWith(QLatin1Char('-')))
            o.name = a;
    }
    return o;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("Moorvale"));
    app.setApplicationName(QStringLiteral("kestrun-sim"));
    const options o = parse(app.arguments());
    QStringList names;
    for (const simcatalog::entry &e : simcatalog::entries())
        names << e.name;

    if (o.help) {
        fputs(usage(names).toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (o.list) {
        for (const QString &n : names)
            printf("%s\n", n.toLocal8Bit().constData());
        return 0;
    }
    const simcatalog::entry *start = simcatalog::find(o.name);
    QList<capturerecord> records;
    if (!o.replay.isEmpty()) {
        QFile file(o.replay);
        QString error;
        std::optional<QList<capturerecord>> read;
        if (file.open(QIODevice::ReadOnly))
            read = capturefile::parse(file.readAll(), &error);
        else
            error = file.errorString();
        bool machine = false;
        for (const capturerecord &r : read.value_or(QList<capturerecord>()))
            machine = machine || r.what == capturerecord::Connected;
        if (read && !machine)
            error = QStringLiteral("it holds no machine that connected");
        if (!read || !machine) {
            fprintf(stderr, "kestrun-sim: the capture %s cannot be replayed: %s\n", o.replay.toLocal8Bit().constData(),
                    error.toLocal8Bit().constData());
            return 2;
        }
        records = *read;
    } else if (!start) {
        fprintf(stderr, "kestrun-sim: %s \"%s\"\n%s", o.name.isEmpty() ? "nothing to run" : "unknown name",
                o.name.toLocal8Bit().constData(), usage(names).toLocal8Bit().constData());
        return 2;
    }

    const QList<bluezadapter> adapters = bluezadapter::all();
    bluezadapter adapter = o.adapter.isEmpty() ? (adapters.isEmpty() ? bluezadapter() : adapters.first())
                                               : bluezadapter::find(o.adapter, adapters);
    if (!adapter.isValid()) {
        QStringList known;
        for (const bluezadapter &a : adapters)
            known << a.describe();
        fprintf(stderr, "kestrun-sim: no Bluetooth adapter \"%s\"; adapters: %s\n",
                (o.adapter.isEmpty() ? QStringLiteral("default") : o.adapter).toLocal8Bit().constData(),
                known.isEmpty() ? "none (is bluetoothd running?)"
                                : known.join(QStringLiteral(", ")).toLocal8Bit().constData());
        return 3;
    }

    options run = o;
    run.local = adapter;
    auto *air = new bluezradio(adapter);
    air->setMachineAdapter(adapter.address);
    radio::install(air);
    say(QStringLiteral("kestrun-sim: ") + (o.replay.isEmpty() ? o.name : o.replay) + QStringLiteral(" on ") +
        adapter.describe());
    const auto launchIt = [&] { return o.replay.isEmpty() ? launch(*start, run) : replayCapture(records, run); };

    if (pipe(signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        auto current = std::make_shared<running>();
        *current = launchIt();
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [current, notifier] {
            char c;
            (void)!read(signalPipe[0], &c, 1);
            notifier->setEnabled(false);
            say(QStringLiteral("kestrun-sim: switching off"));
            current->stop([] { QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); }); });
        });
        return app.exec();
    }
    launchIt();
    return app.exec();
}
