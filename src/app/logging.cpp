#include "logging.h"

#include "logwriter.h"
#include "options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

QString logFileNameFor(const QDateTime &start)
{
    return QStringLiteral("debug-") + start.toString().replace(QLatin1Char(':'), QLatin1Char('_')) +
           QStringLiteral(".log");
}

QString logfilename = logFileNameFor(QDateTime::currentDateTime());

namespace {
bool bounded = false;
logbounds limits;

// What the queues may hold before lines are dropped: minutes of a busy log.
constexpr qsizetype fileQueueBytes = 4 * 1024 * 1024;
constexpr qsizetype errorQueueBytes = 1024 * 1024;
// How long an ending process waits for a sink that takes nothing.
constexpr int fileStallMs = 2000;
constexpr int errorStallMs = 500;

QByteArray warningLine(const QString &text)
{
    return formatLogLine(QtWarningMsg, QMessageLogContext(), text).toUtf8();
}

// Everything the handler keeps lives on the heap and is never freed, so that a line logged while
// the statics are destroyed still finds it; a forked child starts a new one, since the writing
// threads stayed behind in the parent.
struct logstate
{
    logstate();

    // The file name, the bounded rotation and closing are shared by every thread that logs.
    std::mutex fileLock;
    // The name the file writer writes to: logfilename's, until the statics go at the end.
    QString name;
    std::atomic<bool> closing{false};
    bool utf8Locale = true;
    // Set while standard error refuses lines; the log file says so once.
    std::atomic<bool> errorRefused{false};
    // Set when a wait for it ended with lines still queued.
    std::atomic<bool> fileGaveUp{false};
    std::atomic<bool> errorGaveUp{false};
    logwriter *file = nullptr;
    logwriter *error = nullptr;
};

std::atomic<logstate *> current{nullptr};
// A forked child's view of its parent's, kept so that it is not a leak.
std::atomic<logstate *> parents{nullptr};
std::mutex creation;

void writeFileLines(logstate *s, const QByteArrayList &lines);
void writeErrorLines(logstate *s, const QByteArrayList &lines);
void closeAtExit();

logstate::logstate()
{
    const QTextCodec *codec = QTextCodec::codecForLocale();
    utf8Locale = codec && codec->mibEnum() == 106;
    file =
        new logwriter([this](const QByteArrayList &lines) { writeFileLines(this, lines); },
                      [](quint64 n) {
                          return warningLine(QString::number(n) +
                                             QStringLiteral(" log lines dropped: the log file is not being written"));
                      },
                      fileQueueBytes);
    error =
        new logwriter([this](const QByteArrayList &lines) { writeErrorLines(this, lines); },
                      [](quint64 n) {
                          return warningLine(QString::number(n) +
                                             QStringLiteral(" log lines dropped: standard error is not being read"));
                      },
                      errorQueueBytes);
}

logstate *state()
{
    logstate *s = current.load();
    if (s)
        return s;
    std::lock_guard<std::mutex> guard(creation);
    if (!(s = current.load())) {
        static bool hooked = false;
        if (!hooked) {
            hooked = true;
            // After logfilename exists, so this runs before it is destroyed.
            std::atexit(closeAtExit);
            pthread_atfork(nullptr, nullptr, [] { parents.store(current.exchange(nullptr)); });
        }
        s = new logstate;
        current.store(s);
    }
    return s;
}

// The name for the file after the current one; a second one within the same second gets a number.
QString nextLogFileName(const QString &now)
{
    const QString name = logFileNameFor(QDateTime::currentDateTime());
    const QDir dir = QFileInfo(now).dir();
    QString candidate = name;
    for (int n = 2; candidate == QFileInfo(now).fileName() || dir.exists(candidate); ++n)
        candidate = name.chopped(4) + QStringLiteral("-%1.log").arg(n);
    return QFileInfo(now).path() == QLatin1String(".") ? candidate : dir.filePath(candidate);
}

// Standard error and the log file take short writes only when full or gone; 0, or why not.
int writeAll(int fd, const char *data, qsizetype left, bool waitWhenFull)
{
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && waitWhenFull) {
            // Someone made the descriptor non-blocking; this thread may wait.
            pollfd p = {fd, POLLOUT, 0};
            ::poll(&p, 1, -1);
            continue;
        }
        if (n <= 0)
            return n < 0 ? errno : EIO;
        data += n;
        left -= n;
    }
    return 0;
}

void pruneLocked(const QString &now)
{
    const QFileInfo current(now);
    QDir dir = current.absoluteDir();
    // Oldest first.
    const QFileInfoList logs =
        dir.entryInfoList({QStringLiteral("debug-*.log")}, QDir::Files, QDir::Time | QDir::Reversed);
    qint64 total = 0;
    for (const QFileInfo &log : logs)
        total += log.size();
    const QDateTime tooOld = QDateTime::currentDateTime().addDays(-limits.maxAgeDays);
    for (const QFileInfo &log : logs) {
        if (log.absoluteFilePath() == current.absoluteFilePath())
            continue;
        if (log.lastModified() < tooOld || total > limits.totalBytes) {
            if (QFile::remove(log.absoluteFilePath()))
                total -= log.size();
        }
    }
}

int openLog(const QString &name)
{
    const QByteArray encoded = QFile::encodeName(name);
    return ::open(encoded.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

// Opened and closed for every batch, as a line of its own would be: a log removed or moved away
// meanwhile is made again. When bounded, the file is followed by a new one after the line that
// reaches the size.
void writeFileLines(logstate *s, const QByteArrayList &lines)
{
    std::unique_lock<std::mutex> guard(s->fileLock);
    if (!s->closing)
        s->name = logfilename;
    const QString name = s->name;
    const bool rotate = bounded;
    const qint64 fileBytes = limits.fileBytes;
    guard.unlock();

    int fd = openLog(name);
    if (fd < 0)
        return;
    qint64 size = 0;
    struct stat st;
    if (rotate && ::fstat(fd, &st) == 0)
        size = st.st_size;
    QByteArray chunk;
    for (const QByteArray &line : lines) {
        chunk += line;
        size += line.size();
        if (rotate && size >= fileBytes) {
            writeAll(fd, chunk.constData(), chunk.size(), false);
            ::close(fd);
            chunk.clear();
            guard.lock();
            s->name = nextLogFileName(s->name);
            if (!s->closing)
                logfilename = s->name;
            pruneLocked(s->name);
            const QString next = s->name;
            guard.unlock();
            fd = openLog(next);
            if (fd < 0)
                return;
            size = 0;
        }
    }
    writeAll(fd, chunk.constData(), chunk.size(), false);
    ::close(fd);
}

void writeErrorLines(logstate *s, const QByteArrayList &lines)
{
    const QByteArray all = lines.join();
    const int reason = writeAll(STDERR_FILENO, all.constData(), all.size(), true);
    if (reason == 0) {
        s->errorRefused = false;
        return;
    }
    // A reader that went away, or no standard error at all: the file still has every line.
    if (!s->errorRefused.exchange(true))
        s->file->push(
            warningLine(QStringLiteral("standard error cannot be written, the log goes on in the file only: ") +
                        QString::fromLocal8Bit(strerror(reason))));
}

// True when both sinks took every line. Once the statics go, each line waits, but not for a sink
// that already stalled through a wait.
bool flushState(logstate *s, bool skipStalled)
{
    bool all = true;
    if (!(skipStalled && s->fileGaveUp)) {
        const bool done = s->file->flush(fileStallMs);
        s->fileGaveUp = !done;
        all = done;
    } else {
        all = false;
    }
    if (!(skipStalled && s->errorGaveUp)) {
        const bool done = s->error->flush(errorStallMs);
        s->errorGaveUp = !done;
        all = all && done;
    } else {
        all = false;
    }
    return all;
}

void closeAtExit()
{
    logstate *s = current.load();
    if (!s)
        return;
    flushState(s, false);
    std::lock_guard<std::mutex> guard(s->fileLock);
    s->name = logfilename;
    s->closing = true;
}
} // namespace

void boundLogs(const logbounds &bounds)
{
    logstate *s = state();
    std::lock_guard<std::mutex> guard(s->fileLock);
    bounded = true;
    limits = bounds;
    pruneLocked(logfilename);
}

void unboundLogs()
{
    logstate *s = state();
    std::lock_guard<std::mutex> guard(s->fileLock);
    bounded = false;
}

void pruneLogs()
{
    logstate *s = state();
    std::lock_guard<std::mutex> guard(s->fileLock);
    pruneLocked(logfilename);
}

bool flushLogs()
{
    logstate *s = current.load();
    return !s || flushState(s, false);
}

QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    const QString file = context.file ? QString::fromUtf8(context.file) : QString();
    const QString function = context.function ? QString::fromUtf8(context.function) : QString();
    QString format;
    switch (type) {
    case QtDebugMsg:
        format = QStringLiteral("Debug: %1 %2 %3\n");
        break;
    case QtInfoMsg:
        format = QStringLiteral("Info: %1 %2 %3\n");
        break;
    case QtWarningMsg:
        format = QStringLiteral("Warning: %1 %2 %3\n");
        break;
    case QtCriticalMsg:
        format = QStringLiteral("Critical: %1 %2 %3\n");
        break;
    case QtFatalMsg:
        format = QStringLiteral("Fatal: %1 %2 %3\n");
        break;
    }
    return format.arg(file).arg(function).arg(msg);
}

void myMessageOutput(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (!nologs) {
        logstate *s = state();
        const QString line = formatLogLine(type, context, msg);
        const QByteArray utf8 = line.toUtf8();
        s->file->push(utf8);
        // Standard error takes the locale's encoding; UTF-8 is the same bytes.
        s->error->push(s->utf8Locale ? utf8 : line.toLocal8Bit());
        // Nothing runs after the statics are gone to write it later.
        if (s->closing)
            flushState(s, true);
    }
    if (type == QtFatalMsg) {
        flushLogs();
        abort();
    }
}
