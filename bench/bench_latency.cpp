// Latencies of a Domyos treadmill bridged to a training application, measured in one process on
// the simulated air: the simulated console, the real manager and driver, the real virtual
// treadmill (PaceRelay) and the simulated training application, as -simulate domyos-treadmill
// runs them.
//
// Command latency: from the application's Set Target Speed write to the moment the console has
// the whole target frame. The request waits for the driver's next poll tick, so it is spread
// over one poll period plus the writes that tick makes before it.
//
// Value latency: from the console sending a status frame with a new value to the first Treadmill
// Data notification carrying it at the application. PaceRelay publishes once a second, so it is
// spread over one publishing period. The value is the heart rate, which the console reports in
// every status frame and which the commands of the first measurement leave alone, so both run at
// once; speed and incline take the same road from the status frame to the notification.
//
// Options: -samples N (200), -poll MS (200, as -poll-device-time), -air MS (the air's latency per
// hop, 2 as -simulate uses), -log FILE (keep the bridge's log, with a line of ours at every request
// sent and every sample taken, to look into a slow one).
#include "bluetooth.h"
#include "controlpoint.h"
#include "domyosframes.h"
#include "logging.h"
#include "radio.h"
#include "simdomyostreadmill.h"
#include "simradio.h"
#include "simtrainingapp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {
QString logPath;

// The bridge's log costs what it costs in the program: every line formatted and appended to a
// file opened for it. Nothing goes to the terminal, which would mix with the figures.
void fileOnly(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    QFile file(logPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        QTextStream out(&file);
        out.setCodec("UTF-8");
        out << formatLogLine(type, context, msg);
    }
}

struct figures
{
    int n = 0;
    double median = 0, p95 = 0, min = 0, max = 0, mean = 0;
};

// Nearest-rank percentiles.
figures summarise(std::vector<double> ms)
{
    figures f;
    f.n = static_cast<int>(ms.size());
    if (ms.empty())
        return f;
    std::sort(ms.begin(), ms.end());
    auto rank = [&](double p) { return ms[static_cast<size_t>(std::max(0.0, std::ceil(p * f.n) - 1))]; };
    f.median = rank(0.5);
    f.p95 = rank(0.95);
    f.min = ms.front();
    f.max = ms.back();
    double sum = 0;
    for (double v : ms)
        sum += v;
    f.mean = sum / f.n;
    return f;
}

void print(const char *what, const figures &f, double target, int lost)
{
    std::printf("%s, %d samples%s:\n", what, f.n,
                lost > 0 ? QStringLiteral(" (%1 lost)").arg(lost).toLocal8Bit().constData() : "");
    std::printf("  median %7.1f ms   p95 %7.1f ms   mean %7.1f ms   min %7.1f ms   max %7.1f ms\n", f.median, f.p95,
                f.mean, f.min, f.max);
    std::printf("  target: p95 <= %.0f ms: %s\n", target, f.n > 0 && f.p95 <= target ? "met" : "NOT met");
}

int intOption(const QStringList &args, const QString &name, int fallback)
{
    const int i = args.indexOf(name);
    if (i < 0 || i + 1 >= args.size())
        return fallback;
    bool ok = false;
    const int v = args.at(i + 1).toInt(&ok);
    return ok && v >= 0 ? v : fallback;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int samples = std::max(1, intOption(args, QStringLiteral("-samples"), 200));
    const int poll = intOption(args, QStringLiteral("-poll"), 200);
    const int hop = intOption(args, QStringLiteral("-air"), 2);

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // The manager keeps status.xml in the working directory.
    QDir::setCurrent(dir.path());
    const int logArg = args.indexOf(QStringLiteral("-log"));
    logPath = logArg >= 0 && logArg + 1 < args.size() ? QFileInfo(args.at(logArg + 1)).absoluteFilePath()
                                                      : dir.filePath(QStringLiteral("bench.log"));
    qInstallMessageHandler(fileOnly);

    auto *air = new simradio;
    air->setLatency(hop);
    radio::install(air);

    simdomyostreadmill machine;
    // The belt reaches each target at once, so every new target differs from where it stands.
    simmachine::rates fast;
    fast.speed = 100;
    fast.incline = 100;
    machine.setRates(fast);
    machine.setHeart(100);

    bluetooth manager(true, QString(), false, true, static_cast<unsigned>(poll));
    simtrainingapp trainer(nullptr, air);
    trainer.setVerbose(false);

    QElapsedTimer clock;
    clock.start();
    auto nowMs = [&clock] { return clock.nsecsElapsed() / 1e6; };
    QRandomGenerator rng(20211);

    // Command latency.
    std::vector<double> commandMs;
    int commandsLost = 0;
    int speedStep = 0;
    double awaitedSpeed = -1;
    double commandSentAt = 0;
    QTimer commandTimeout;
    commandTimeout.setSingleShot(true);
    std::function<void()> nextCommand;
    auto sendCommand = [&] {
        // 6.0, 6.5 ... 12.0 km/h and round again: each one differs from the one before.
        awaitedSpeed = 6.0 + 0.5 * (speedStep++ % 13);
        commandSentAt = nowMs();
        qDebug() << "bench: request speed" << awaitedSpeed;
        if (!trainer.writeControlPoint(controlpoint::setTargetSpeed(awaitedSpeed))) {
            awaitedSpeed = -1;
            ++commandsLost;
            nextCommand();
            return;
        }
        commandTimeout.start(2000);
    };
    // A random pause first, so that requests fall anywhere in the poll period.
    nextCommand = [&] {
        if (static_cast<int>(commandMs.size()) >= samples)
            return;
        QTimer::singleShot(static_cast<int>(rng.bounded(std::max(1, poll + poll / 2))), &trainer, sendCommand);
    };
    QObject::connect(&commandTimeout, &QTimer::timeout, &trainer, [&] {
        awaitedSpeed = -1;
        ++commandsLost;
        nextCommand();
    });

    // Value latency.
    std::vector<double> valueMs;
    int valuesLost = 0;
    int heartStep = 0;
    int heartToSend = -1;
    int awaitedHeart = -1;
    double statusSentAt = 0;
    QTimer valueTimeout;
    valueTimeout.setSingleShot(true);
    auto nextValue = [&] {
        if (static_cast<int>(valueMs.size()) >= samples)
            return;
        QTimer::singleShot(static_cast<int>(rng.bounded(1000)), &trainer, [&] {
            // 101 ... 160 bpm and round again; taken up by the next status frame.
            heartToSend = 101 + heartStep++ % 60;
        });
    };
    QObject::connect(&valueTimeout, &QTimer::timeout, &trainer, [&] {
        awaitedHeart = -1;
        ++valuesLost;
        nextValue();
    });

    QObject::connect(&machine, &simdomyosmachine::frameReceived, &trainer, [&](const QByteArray &frame) {
        const auto code = static_cast<uint8_t>(frame.at(1));
        if (code == domyosframes::targets && awaitedSpeed >= 0 &&
            domyosframes::targetSpeedRaw(frame) == std::lround(awaitedSpeed * 10)) {
            commandMs.push_back(nowMs() - commandSentAt);
            qDebug() << "bench: target frame after" << commandMs.back() << "ms";
            awaitedSpeed = -1;
            commandTimeout.stop();
            nextCommand();
        }
        // The console answers the poll right after this signal, with what it reads now.
        if (code == domyosframes::poll && heartToSend >= 0) {
            machine.setHeart(heartToSend);
            awaitedHeart = heartToSend;
            heartToSend = -1;
            statusSentAt = nowMs();
            qDebug() << "bench: status frame with heart" << awaitedHeart;
            valueTimeout.start(5000);
        }
    });
    QObject::connect(&trainer, &simtrainingapp::treadmillData, &trainer, [&](double, double, double, int heart) {
        if (awaitedHeart < 0 || heart != awaitedHeart)
            return;
        valueMs.push_back(nowMs() - statusSentAt);
        qDebug() << "bench: heart" << heart << "published after" << valueMs.back() << "ms";
        awaitedHeart = -1;
        valueTimeout.stop();
        nextValue();
    });

    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, &loop, [&] {
        if (static_cast<int>(commandMs.size()) >= samples && static_cast<int>(valueMs.size()) >= samples)
            loop.quit();
    });

    bool started = false;
    QObject::connect(&trainer, &simtrainingapp::treadmillData, &trainer, [&] {
        if (started)
            return;
        started = true;
        nextCommand();
        nextValue();
    });

    trainer.start();
    done.start(100);
    deadline.start(30000 + samples * 3000);
    loop.exec();

    std::printf("Domyos treadmill on the simulated air, %d ms per hop; poll every %d ms; PaceRelay publishes every "
                "1000 ms\n",
                hop, poll);
    if (!started) {
        std::printf("the training application never received Treadmill Data; nothing measured\n");
        return 1;
    }
    print("command latency: Set Target Speed written by the training application -> target frame at the console",
          summarise(commandMs), poll + 50, commandsLost);
    print("value latency: status frame sent by the console -> first Treadmill Data with its value at the application",
          summarise(valueMs), 1050, valuesLost);
    const bool complete = static_cast<int>(commandMs.size()) >= samples && static_cast<int>(valueMs.size()) >= samples;
    if (!complete)
        std::printf("stopped at the time limit before all samples were taken\n");
    return complete ? 0 : 1;
}
