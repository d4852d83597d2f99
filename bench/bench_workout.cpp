// What the workout recorder costs over a 24-hour workout: 86,400 readings fed to it directly,
// one per simulated second, with its journal written as in a real run (a line per second, on the
// disk every few seconds); then the time to make the FIT and the TCX of those 86,400 records,
// and to write both files at the workout's end.
//
// CPU time: user + system time of the feeding (getrusage). Memory: the resident set before and
// after the feeding (VmRSS), and the peak (VmHWM). Options: -seconds N (86400) samples fed.
#include "fitencoder.h"
#include "tcxwriter.h"
#include "workoutrecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 86400;
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "-seconds"))
            seconds = atoi(argv[i + 1]);

    QTemporaryDir dir;
    workoutrecorder recorder(dir.path());
    const long rssBefore = statusKb("VmRSS:");
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    workoutreading r;
    int source = 0;
    r.source = &source;
    qint64 now = 1772352000000;
    for (int i = 0; i < seconds; ++i) {
        now += 1000;
        r.speedKmh = 8 + (i % 600) / 100.0;
        r.odometerKm += r.speedKmh / 3600;
        r.inclination = (i % 1000) / 100.0 - 2;
        r.elevationGain += r.inclination > 0 ? r.speedKmh / 3.6 * r.inclination / 100 : 0;
        r.power = 120 + i % 100;
        r.heart = 110 + i % 50;
        r.calories += 0.2;
        recorder.feed(r, now);
    }
    const double feedCpu = cpuSeconds() - cpuBefore;
    const qint64 feedWallMs = wall.elapsed();
    const long rssAfter = statusKb("VmRSS:");

    // The end first, so that its peak is the recorder's own and not the text made below.
    const workout w = recorder.current();
    QElapsedTimer t;
    t.start();
    recorder.finish();
    const qint64 endMs = t.restart();
    const long peakAtEnd = statusKb("VmHWM:");
    const QByteArray fit = fitencoder::encode(w);
    const qint64 fitMs = t.restart();
    const QByteArray tcx = tcxwriter::write(w);
    const qint64 tcxMs = t.restart();

    printf("samples fed                      %d\n", seconds);
    printf("feeding: CPU                     %.3f s (%.2f us a sample; wall %lld ms)\n", feedCpu,
           feedCpu * 1e6 / seconds, static_cast<long long>(feedWallMs));
    printf("resident set before/after        %ld / %ld kB (+%ld kB)\n", rssBefore, rssAfter, rssAfter - rssBefore);
    printf("peak resident set at the end     %ld kB\n", peakAtEnd);
    printf("FIT of the workout, in memory    %lld ms, %d bytes\n", static_cast<long long>(fitMs), int(fit.size()));
    printf("TCX of the workout, in memory    %lld ms, %d bytes\n", static_cast<long long>(tcxMs), int(tcx.size()));
    printf("end of the workout: both files   %lld ms\n", static_cast<long long>(endMs));
    return 0;
}
