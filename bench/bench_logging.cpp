// What one log line costs the thread that logs it: myMessageOutput called for lines like the
// manager's (about 110 bytes), with the log file in a temporary folder and standard error going
// to /dev/null (or to a file, with -stderr FILE). Reports the wall time per call, the CPU time of
// the whole process per line (writer threads included) and the time to the last line on disk.
//
// Options: -lines N (20000), -stderr FILE, -bounded (the rotation of an installed run on),
// -gap US (0: a pause between lines, as a bridge logs a few lines a second; the pauses are not
// counted), -dir FOLDER (a temporary one: the folder of the log file).
#include "logging.h"
#include "options.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int lines = 20000;
    const char *errPath = "/dev/null";
    bool bounded = false;
    int gapUs = 0;
    QString folder;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "-lines") && i + 1 < argc)
            lines = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-stderr") && i + 1 < argc)
            errPath = argv[++i];
        else if (!strcmp(argv[i], "-bounded"))
            bounded = true;
        else if (!strcmp(argv[i], "-gap") && i + 1 < argc)
            gapUs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-dir") && i + 1 < argc)
            folder = QString::fromLocal8Bit(argv[++i]);
    }

    std::unique_ptr<QTemporaryDir> dir(folder.isEmpty() ? new QTemporaryDir
                                                        : new QTemporaryDir(folder + QStringLiteral("/bench-XXXXXX")));
    QDir::setCurrent(dir->path());
    logfilename = QStringLiteral("debug-bench.log");
    nologs = false;
    if (bounded)
        boundLogs(logbounds());
    const int saved = dup(2);
    const int err = open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, 2);

    const QString text = QStringLiteral("\"Sun Jan 3 22:19:22 2027 1798575562123 << 13 f0 bc 00 32 00 0a 01 00 "
                                        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\"");
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    qint64 callNs = 0;
    for (int i = 0; i < lines; ++i) {
        if (gapUs > 0) {
            usleep(static_cast<useconds_t>(gapUs));
            QElapsedTimer one;
            one.start();
            myMessageOutput(QtDebugMsg, QMessageLogContext(), text);
            callNs += one.nsecsElapsed();
        } else {
            myMessageOutput(QtDebugMsg, QMessageLogContext(), text);
        }
    }
    if (gapUs == 0)
        callNs = wall.nsecsElapsed();
    flushLogs();
    const qint64 allNs = wall.nsecsElapsed();
    const double cpu = cpuSeconds() - cpuBefore;

    dup2(saved, 2);
    const qint64 size = QFileInfo(logfilename).size();
    printf("%d lines of %d bytes, %d us apart, standard error to %s%s\n", lines,
           int(formatLogLine(QtDebugMsg, {}, text).size()), gapUs, errPath, bounded ? ", bounded" : "");
    printf("  per call (wall):            %8.2f us\n", callNs / 1000.0 / lines);
    printf("  per line (CPU, all threads): %7.2f us%s\n", cpu * 1e6 / lines, gapUs ? " (with the pauses' own)" : "");
    printf("  last line on disk after:    %8.1f ms (file %lld bytes)\n", allNs / 1e6, static_cast<long long>(size));
    return 0;
}
