// Whether the headless bridge's memory stays flat over a long run: the real program as a user
// starts it (-simulate domyos-treadmill -no-gui -no-log by default), in a fresh working directory
// and home, its resident set read from /proc every few seconds.
//
// Printed: the resident set at start, at the end of the warm-up and at the end; its growth per
// hour after the warm-up, as the least-squares slope of every sample from the warm-up on and as
// the end minus the warm-up; and the same for the anonymous part alone (RssAnon: heap and
// stacks, without the pages of the libraries, which the kernel may drop and read again).
//
// Options: -minutes N (60) length of the run, -warmup N (5) minutes before the growth is measured,
// -every N (10) seconds between samples, -limit KB (100) the growth per hour that fails the run,
// -samples FILE (a CSV of every sample), -kestrun PATH (the kestrun next to the bench folder),
// and after -- the program's own arguments instead of the default ones.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {
struct sample
{
    double seconds;
    long rssKb;
    long anonKb;
};

long statusKb(qint64 pid, const char *field)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// kB per hour, least squares over the samples from the given time on.
double slopePerHour(const std::vector<sample> &samples, double from, long sample::*field)
{
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const sample &s : samples) {
        if (s.seconds < from)
            continue;
        const double x = s.seconds, y = double(s.*field);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double d = n * sxx - sx * sx;
    const double slope = n < 2 || d == 0 ? 0 : (n * sxy - sx * sy) / d * 3600;
    // Rounding noise of a flat series would print as "-0.0".
    return std::fabs(slope) < 0.05 ? 0.0 : slope;
}

const sample *firstFrom(const std::vector<sample> &samples, double from)
{
    for (const sample &s : samples)
        if (s.seconds >= from)
            return &s;
    return nullptr;
}

QString kb(long value)
{
    return QStringLiteral("%1 kB (%2 MB)").arg(value).arg(value / 1000.0, 0, 'f', 2);
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    double minutes = 60, warmup = 5, every = 10, limitKb = 100;
    QString samplesFile;
    QString kestrun =
        QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/../kestrun")).absoluteFilePath();
    QStringList programArgs = {QStringLiteral("-simulate"), QStringLiteral("domyos-treadmill"),
                               QStringLiteral("-no-gui"), QStringLiteral("-no-log")};
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("-minutes") && hasValue)
            minutes = args.at(++i).toDouble();
        else if (a == QLatin1String("-warmup") && hasValue)
            warmup = args.at(++i).toDouble();
        else if (a == QLatin1String("-every") && hasValue)
            every = args.at(++i).toDouble();
        else if (a == QLatin1String("-limit") && hasValue)
            limitKb = args.at(++i).toDouble();
        else if (a == QLatin1String("-samples") && hasValue)
            samplesFile = args.at(++i);
        else if (a == QLatin1String("-kestrun") && hasValue)
            kestrun = args.at(++i);
        else if (a == QLatin1String("--")) {
            programArgs = args.mid(i + 1);
            break;
        } else {
            fprintf(stderr, "usage: bench_memory [-minutes N] [-warmup N] [-every S] [-limit KB] [-samples FILE] "
                            "[-kestrun PATH] [-- ARGS]\n");
            return 2;
        }
    }
    if (warmup >= minutes || every <= 0) {
        fprintf(stderr, "bench_memory: the warm-up must be shorter than the run, the period positive\n");
        return 2;
    }

    QTemporaryDir work, home;
    QProcess program;
    program.setProgram(kestrun);
    program.setArguments(programArgs);
    program.setWorkingDirectory(work.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/.local/state"));
    program.setProcessEnvironment(env);
    program.setStandardOutputFile(QProcess::nullDevice());
    program.setStandardErrorFile(QProcess::nullDevice());
    const QString started = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    program.start();
    if (!program.waitForStarted(10000)) {
        fprintf(stderr, "bench_memory: cannot start %s\n", qPrintable(kestrun));
        return 1;
    }
    const qint64 pid = program.processId();
    printf("bench_memory: %s %s, pid %lld, %g min (warm-up %g min), a sample every %g s, from %s UTC\n",
           qPrintable(kestrun), qPrintable(programArgs.join(QLatin1Char(' '))), pid, minutes, warmup, every,
           qPrintable(started));
    fflush(stdout);

    std::vector<sample> samples;
    QFile csv(samplesFile);
    QTextStream out(&csv);
    if (!samplesFile.isEmpty()) {
        if (!csv.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            fprintf(stderr, "bench_memory: cannot write %s\n", qPrintable(samplesFile));
            return 1;
        }
        out << "seconds,rss_kb,rss_anon_kb\n";
    }
    QElapsedTimer clock;
    clock.start();
    double next = 5; // the first sample once the program has started up
    const double end = minutes * 60;
    bool lost = false;
    while (true) {
        const double now = clock.elapsed() / 1000.0;
        if (now >= next) {
            const long rss = statusKb(pid, "VmRSS:");
            const long anon = statusKb(pid, "RssAnon:");
            if (rss < 0 || program.state() != QProcess::Running) {
                lost = true;
                break;
            }
            samples.push_back({now, rss, anon});
            if (csv.isOpen()) {
                out << QString::number(now, 'f', 1) << ',' << rss << ',' << anon << '\n';
                out.flush();
            }
            if (next >= end)
                break;
            next = std::min(end, next + every);
        }
        program.waitForFinished(int(std::max(1.0, (next - now) * 1000)));
        if (program.state() != QProcess::Running) {
            lost = true;
            break;
        }
    }
    if (lost) {
        fprintf(stderr, "bench_memory: the program ended after %.0f s (exit code %d)\n", clock.elapsed() / 1000.0,
                program.exitCode());
        return 1;
    }
    ::kill(pid_t(pid), SIGINT);
    const bool ended = program.waitForFinished(10000);
    if (!ended)
        program.kill();

    const sample &first = samples.front();
    const sample *warm = firstFrom(samples, warmup * 60);
    const sample &last = samples.back();
    long lowest = last.rssKb, highest = last.rssKb;
    for (const sample &s : samples)
        if (s.seconds >= warm->seconds) {
            lowest = std::min(lowest, s.rssKb);
            highest = std::max(highest, s.rssKb);
        }
    const double span = (last.seconds - warm->seconds) / 3600;
    const double slope = slopePerHour(samples, warm->seconds, &sample::rssKb);
    const double slopeAnon = slopePerHour(samples, warm->seconds, &sample::anonKb);
    printf("resident set at start (%.0f s):        %s, anonymous %ld kB\n", first.seconds, qPrintable(kb(first.rssKb)),
           first.anonKb);
    printf("after the warm-up (%.0f s):            %s, anonymous %ld kB\n", warm->seconds, qPrintable(kb(warm->rssKb)),
           warm->anonKb);
    printf("at the end (%.0f s):                   %s, anonymous %ld kB\n", last.seconds, qPrintable(kb(last.rssKb)),
           last.anonKb);
    printf("after the warm-up, lowest to highest:  %ld to %ld kB over %zu samples\n", lowest, highest, samples.size());
    printf("growth per hour after the warm-up:     %.1f kB (slope), %.1f kB (end minus warm-up); "
           "anonymous %.1f kB (slope)\n",
           slope, span > 0 ? (last.rssKb - warm->rssKb) / span : 0.0, slopeAnon);
    printf("program ended on SIGINT: %s, exit code %d\n", ended ? "yes" : "no, killed", program.exitCode());
    if (slope >= limitKb) {
        printf("bench_memory: growth %.1f kB per hour is not under %.0f kB\n", slope, limitKb);
        return 1;
    }
    printf("bench_memory: growth under %.0f kB per hour: met\n", limitKb);
    return 0;
}
