#include "logging.h"

#include "options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTextCodec>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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
// The file name and the bounded rotation are shared by every thread that logs.
QMutex fileLock;

// The name for the file after the current one; a second one within the same second gets a number.
QString nextLogFileName()
{
    const QString name = logFileNameFor(QDateTime::currentDateTime());
    const QDir dir = QFileInfo(logfilename).dir();
    QString candidate = name;
    for (int n = 2; candidate == QFileInfo(logfilename).fileName() || dir.exists(candidate); ++n)
        candidate = name.chopped(4) + QStringLiteral("-%1.log").arg(n);
    return QFileInfo(logfilename).path() == QLatin1String(".") ? candidate : dir.filePath(candidate);
}

// Standard error is unbuffered; a short write only happens on a pipe that is full or gone.
void writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        left -= n;
    }
}

bool localeIsUtf8()
{
    const QTextCodec *codec = QTextCodec::codecForLocale();
    return codec && codec->mibEnum() == 106;
}

void pruneLocked()
{
    const QFileInfo current(logfilename);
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
} // namespace

void boundLogs(const logbounds &bounds)
{
    QMutexLocker lock(&fileLock);
    bounded = true;
    limits = bounds;
    pruneLocked();
}

void unboundLogs()
{
    QMutexLocker lock(&fileLock);
    bounded = false;
}

void pruneLogs()
{
    QMutexLocker lock(&fileLock);
    pruneLocked();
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
        const QByteArray utf8 = formatLogLine(type, context, msg).toUtf8();
        QMutexLocker lock(&fileLock);
        // Opened and closed for every line, so the file is complete up to the last message; by
        // its descriptor, since QFile's open costs three more system calls a line.
        const QByteArray name = QFile::encodeName(logfilename);
        const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) {
            writeAll(fd, utf8);
            if (bounded) {
                struct stat st;
                if (::fstat(fd, &st) == 0 && st.st_size >= limits.fileBytes) {
                    ::close(fd);
                    logfilename = nextLogFileName();
                    pruneLocked();
                } else {
                    ::close(fd);
                }
            } else {
                ::close(fd);
            }
        }
        lock.unlock();
        // Standard error takes the locale's encoding; UTF-8 is the same bytes.
        writeAll(STDERR_FILENO, localeIsUtf8() ? utf8 : formatLogLine(type, context, msg).toLocal8Bit());
    }
    if (type == QtFatalMsg)
        abort();
}
