// What the program costs over a bounded session of -simulate domyos-treadmill, for each front end:
// headless (-no-gui), the desktop window (offscreen platform) and the QML dashboard (-qml, on the
// X display of the environment, drawn by Mesa; run under xvfb-run), and headless once more with
// -no-log, to show what the log costs. Each run is the real program
// as a user starts it, in a fresh working directory and settings folder, ended with SIGINT.
//
// Start-up: from the moment the program is started to PaceRelay advertising (the driver's
// "creating virtual treadmill interface..." line) and to the simulated training application
// finding it, read from the stamps of the program's own log lines.
// CPU time: user + system time of the process (wait4), as a share of one core over the whole run,
// and over the steady part after the warm-up (from /proc/PID/stat).
// Memory: the peak resident set (ru_maxrss, which is VmHWM).
//
// Options: -seconds N (150) length of each run, -warmup N (10), -only LIST (headless,no-log,widgets,qml),
// -kestrun PATH (the kestrun next to the bench folder). The runs go side by side.
// -machines LIST (say ftms-bike,domyos-bike): instead, one headless run of each simulated machine
// named, side by side, to compare what bridging each one costs.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
struct frontend
{
    QString name;
    QStringList args;
    QList<QPair<QByteArray, QByteArray>> env;
    QString skipped; // why it does not run here
};

struct run
{
    frontend fe;
    std::unique_ptr<QTemporaryDir> dir;
    pid_t pid = -1;
    int out = -1;
    qint64 startEpochMs = 0;
    QElapsedTimer clock;
    QByteArray pending;
    qint64 lines = 0;
    qint64 advertisedMs = -1;
    qint64 foundMs = -1;
    // /proc samples: CPU ticks and wall time at the end of the warm-up and before the interrupt.
    long long warmTicks = -1, endTicks = -1;
    qint64 warmAt = 0, endAt = 0;
    long hwmKb = -1;
    // Resident set at the end of the warm-up and before the interrupt: growth would be a leak.
    long warmRssKb = -1, endRssKb = -1;
    bool interrupted = false;
    bool killed = false;
    bool exited = false;
    int status = 0;
    qint64 exitAt = 0;
    rusage usage{};
    QStringList firstLines;
    QString lostEarly;
};

long long cpuTicks(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray all = f.readAll();
    // The command name is in parentheses and may hold blanks; the fields after it are plain.
    const int close = all.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = all.mid(close + 2).split(' ');
    // Fields 14 and 15 of the line (utime, stime) are the 12th and 13th after the name.
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

long statusKb(pid_t pid, const char *key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(static_cast<int>(qstrlen(key))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The bridge stamps its lines with the epoch in milliseconds after the date.
qint64 stampOf(const QByteArray &line)
{
    static const QRegularExpression stamp(QStringLiteral("\\b(\\d{13})\\b"));
    const QRegularExpressionMatch m = stamp.match(QString::fromLatin1(line));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

bool spawn(run &r, const QString &program)
{
    r.dir = std::make_unique<QTemporaryDir>();
    if (!r.dir->isValid())
        return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const QByteArray path = QFile::encodeName(program);
    std::vector<QByteArray> argStore{path};
    for (const QString &a : r.fe.args)
        argStore.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray cwd = QFile::encodeName(r.dir->path());

    r.startEpochMs = QDateTime::currentMSecsSinceEpoch();
    r.clock.start();
    r.pid = fork();
    if (r.pid < 0)
        return false;
    if (r.pid == 0) {
        // Its own working directory (log, status.xml) and settings, so runs cannot meet.
        if (chdir(cwd.constData()) != 0)
            _exit(126);
        setenv("XDG_CONFIG_HOME", cwd.constData(), 1);
        setenv("XDG_RUNTIME_DIR", cwd.constData(), 1);
        for (const auto &kv : r.fe.env) {
            if (kv.second.isNull())
                unsetenv(kv.first.constData());
            else
                setenv(kv.first.constData(), kv.second.constData(), 1);
        }
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    r.out = fds[0];
    fcntl(r.out, F_SETFL, O_NONBLOCK);
    return true;
}

void takeLines(run &r)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(r.out, buffer, sizeof buffer);
        if (n > 0) {
            r.pending.append(buffer, static_cast<int>(n));
            continue;
        }
        if (n == 0) {
            close(r.out);
            r.out = -1;
        }
        break;
    }
    int end;
    while ((end = r.pending.indexOf('\n')) >= 0) {
        const QByteArray line = r.pending.left(end);
        r.pending.remove(0, end + 1);
        ++r.lines;
        if (r.firstLines.size() < 6 && !line.contains("\""))
            r.firstLines << QString::fromLocal8Bit(line);
        const qint64 arrived = r.startEpochMs + r.clock.elapsed();
        if (r.advertisedMs < 0 && (line.contains("creating virtual treadmill interface...") ||
                                   line.contains("creating virtual bike interface..."))) {
            const qint64 s = stampOf(line);
            r.advertisedMs = (s > 0 ? s : arrived) - r.startEpochMs;
        }
        if (r.foundMs < 0 && line.contains("simtrainingapp found PaceRelay")) {
            const qint64 s = stampOf(line);
            r.foundMs = (s > 0 ? s : arrived) - r.startEpochMs;
        }
    }
}

void reap(run &r, int options)
{
    if (r.exited || r.pid <= 0)
        return;
    const pid_t p = wait4(r.pid, &r.status, options, &r.usage);
    if (p == r.pid) {
        r.exited = true;
        r.exitAt = r.clock.elapsed();
    }
}

double seconds(const timeval &t)
{
    return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

QString exitText(const run &r)
{
    if (WIFEXITED(r.status))
        return QStringLiteral("exit code %1").arg(WEXITSTATUS(r.status));
    if (WIFSIGNALED(r.status))
        return QStringLiteral("killed by signal %1").arg(WTERMSIG(r.status));
    return QStringLiteral("status %1").arg(r.status);
}

QString cpuModel()
{
    QFile f(QStringLiteral("/proc/cpuinfo"));
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith("model name"))
                return QString::fromLatin1(line.mid(line.indexOf(':') + 1).trimmed());
    return QStringLiteral("unknown");
}

int option(const QStringList &args, const QString &name, int fallback)
{
    const int i = args.indexOf(name);
    bool ok = false;
    const int v = i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt(&ok) : 0;
    return ok && v > 0 ? v : fallback;
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int sessionS = option(args, QStringLiteral("-seconds"), 150);
    const int warmupS = std::min(option(args, QStringLiteral("-warmup"), 10), sessionS / 2);
    const int k = args.indexOf(QStringLiteral("-kestrun"));
    // Absolute: each run starts in its own directory.
    const QString program =
        QFileInfo(k >= 0 && k + 1 < args.size()
                      ? args.at(k + 1)
                      : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../kestrun")))
            .absoluteFilePath();
    const int o = args.indexOf(QStringLiteral("-only"));
    const QStringList only = o >= 0 && o + 1 < args.size() ? args.at(o + 1).split(QLatin1Char(',')) : QStringList();
    if (!QFileInfo(program).isExecutable()) {
        std::fprintf(stderr, "bench_session: no program at %s\n", program.toLocal8Bit().constData());
        return 1;
    }

    const QStringList simulate{QStringLiteral("-simulate"), QStringLiteral("domyos-treadmill")};
    std::vector<frontend> frontends = {
        {QStringLiteral("headless"), simulate + QStringList{QStringLiteral("-no-gui")}, {}, QString()},
        {QStringLiteral("no-log"),
         simulate + QStringList{QStringLiteral("-no-gui"), QStringLiteral("-no-log")},
         {},
         QString()},
        {QStringLiteral("widgets"), simulate, {{"QT_QPA_PLATFORM", "offscreen"}}, QString()},
        {QStringLiteral("qml"),
         simulate + QStringList{QStringLiteral("-qml")},
         {{"QT_QPA_PLATFORM", "xcb"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}, {"QT_QUICK_BACKEND", QByteArray()}},
         qEnvironmentVariableIsEmpty("DISPLAY") ? QStringLiteral("no X display (run under xvfb-run)") : QString()},
    };

    const int m = args.indexOf(QStringLiteral("-machines"));
    const QStringList machines = m >= 0 && m + 1 < args.size() ? args.at(m + 1).split(QLatin1Char(',')) : QStringList();
    if (!machines.isEmpty()) {
        frontends.clear();
        for (const QString &name : machines)
            frontends.push_back({name, {QStringLiteral("-simulate"), name, QStringLiteral("-no-gui")}, {}, QString()});
    }

    std::vector<run> runs;
    for (const frontend &fe : frontends) {
        if (!only.isEmpty() && !only.contains(fe.name))
            continue;
        run r;
        r.fe = fe;
        runs.push_back(std::move(r));
    }
    for (run &r : runs) {
        if (!r.fe.skipped.isEmpty())
            continue;
        if (!spawn(r, program)) {
            std::fprintf(stderr, "bench_session: cannot start %s\n", r.fe.name.toLocal8Bit().constData());
            return 1;
        }
    }

    const qint64 sessionMs = sessionS * 1000LL;
    const qint64 warmupMs = warmupS * 1000LL;
    for (;;) {
        std::vector<pollfd> fds;
        for (run &r : runs)
            if (r.out >= 0)
                fds.push_back({r.out, POLLIN, 0});
        ::poll(fds.data(), static_cast<nfds_t>(fds.size()), 100);
        bool allDone = true;
        for (run &r : runs) {
            if (r.pid <= 0)
                continue;
            if (r.out >= 0)
                takeLines(r);
            reap(r, WNOHANG);
            const qint64 t = r.clock.elapsed();
            if (!r.exited) {
                if (r.warmTicks < 0 && t >= warmupMs) {
                    r.warmTicks = cpuTicks(r.pid);
                    r.warmRssKb = statusKb(r.pid, "VmRSS:");
                    r.warmAt = t;
                }
                if (!r.interrupted && t >= sessionMs) {
                    r.endTicks = cpuTicks(r.pid);
                    r.endAt = t;
                    r.hwmKb = statusKb(r.pid, "VmHWM:");
                    r.endRssKb = statusKb(r.pid, "VmRSS:");
                    kill(r.pid, SIGINT);
                    r.interrupted = true;
                }
                if (r.interrupted && !r.killed && t >= sessionMs + 10000) {
                    kill(r.pid, SIGKILL);
                    r.killed = true;
                }
            } else if (!r.interrupted && r.lostEarly.isEmpty()) {
                r.lostEarly = QStringLiteral("ended by itself after %1 s").arg(r.exitAt / 1000.0, 0, 'f', 1);
            }
            if (!r.exited || r.out >= 0)
                allDone = false;
        }
        if (allDone)
            break;
    }

    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    if (machines.isEmpty())
        std::printf("kestrun -simulate domyos-treadmill, %d s per front end (side by side), warm-up %d s\n", sessionS,
                    warmupS);
    else
        std::printf("kestrun -no-gui -simulate %s, %d s each (side by side), warm-up %d s\n",
                    machines.join(QStringLiteral(" / ")).toLocal8Bit().constData(), sessionS, warmupS);
    std::printf(
        "machine: %ld CPUs (nproc), CPU \"%s\", %s\n", sysconf(_SC_NPROCESSORS_ONLN),
        cpuModel().toLocal8Bit().constData(),
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")).toLatin1().constData());
    int failures = 0;
    for (const run &r : runs) {
        const QByteArray name = r.fe.name.toLocal8Bit();
        if (!r.fe.skipped.isEmpty()) {
            std::printf("%-9s not run: %s\n", name.constData(), r.fe.skipped.toLocal8Bit().constData());
            continue;
        }
        if (!r.lostEarly.isEmpty()) {
            ++failures;
            std::printf("%-9s FAILED: %s, %s; its first lines:\n", name.constData(),
                        r.lostEarly.toLocal8Bit().constData(), exitText(r).toLocal8Bit().constData());
            for (const QString &line : r.firstLines)
                std::printf("            %s\n", line.toLocal8Bit().constData());
            continue;
        }
        const double cpu = seconds(r.usage.ru_utime) + seconds(r.usage.ru_stime);
        const double wall = r.exitAt / 1000.0;
        const double steady =
            r.warmTicks >= 0 && r.endTicks >= r.warmTicks && r.endAt > r.warmAt
                ? 100.0 * (r.endTicks - r.warmTicks) / ticksPerSecond / ((r.endAt - r.warmAt) / 1000.0)
                : -1;
        std::printf("%-9s CPU %.2f s in %.1f s = %.2f %% of one core (user %.2f s, system %.2f s); after the warm-up "
                    "%.2f %%\n",
                    name.constData(), cpu, wall, 100.0 * cpu / wall, seconds(r.usage.ru_utime),
                    seconds(r.usage.ru_stime), steady);
        // The two counts can differ by a few pages; the larger one is the peak.
        const long peakKb = std::max(r.usage.ru_maxrss, r.hwmKb);
        std::printf("          peak memory %.1f MiB = %.1f MB (maxrss %ld kB, VmHWM before the interrupt %ld kB)\n",
                    peakKb / 1024.0, peakKb * 1024 / 1e6, r.usage.ru_maxrss, r.hwmKb);
        std::printf("          resident after the warm-up %ld kB, before the interrupt %ld kB\n", r.warmRssKb,
                    r.endRssKb);
        const bool logged = !r.fe.args.contains(QStringLiteral("-no-log"));
        if (logged)
            std::printf(
                "          start to PaceRelay advertising %lld ms, to the training application finding it %lld ms\n",
                static_cast<long long>(r.advertisedMs), static_cast<long long>(r.foundMs));
        std::printf("          %lld log lines (%.0f a second); ended with %s%s\n", static_cast<long long>(r.lines),
                    r.lines / wall, exitText(r).toLocal8Bit().constData(), r.killed ? " after SIGKILL" : "");
        if (r.fe.name == QLatin1String("headless")) {
            // 60 MB in bytes, which is 57.2 MiB.
            const double bytes = peakKb * 1024.0;
            std::printf("          targets: CPU < 1 %% of one core: %s; peak memory < 60 MB: %s\n",
                        100.0 * cpu / wall < 1.0 && steady < 1.0 ? "met" : "NOT met", bytes < 60e6 ? "met" : "NOT met");
        }
        if (logged && (r.advertisedMs < 0 || r.foundMs < 0))
            ++failures;
    }
    return failures == 0 ? 0 : 1;
}
