#include "logcapture.h"

#include <QMutex>

namespace {
QStringList captured;
int warningCount = 0;
QMutex mutex;
QtMessageHandler chained = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    {
        QMutexLocker lock(&mutex);
        captured << msg;
        if (type == QtWarningMsg || type == QtCriticalMsg)
            ++warningCount;
    }
    if (qEnvironmentVariableIsSet("KESTRUN_TEST_VERBOSE") && chained)
        chained(type, context, msg);
    if (type == QtFatalMsg && chained)
        chained(type, context, msg);
}
} // namespace

logcapture::logcapture()
{
    // Only what is logged while this capture exists, not what earlier ones saw.
    {
        QMutexLocker lock(&mutex);
        captured.clear();
        warningCount = 0;
    }
    previous = qInstallMessageHandler(handler);
    chained = previous;
}

logcapture::~logcapture()
{
    qInstallMessageHandler(previous);
}

QStringList logcapture::lines() const
{
    QMutexLocker lock(&mutex);
    return captured;
}

bool logcapture::contains(const QString &text) const
{
    return count(text) > 0;
}

int logcapture::count(const QString &text) const
{
    QMutexLocker lock(&mutex);
    int n = 0;
    for (const QString &l : captured)
        if (l.contains(text))
            ++n;
    return n;
}

void logcapture::clear()
{
    QMutexLocker lock(&mutex);
    captured.clear();
    warningCount = 0;
}

int logcapture::warnings() const
{
    QMutexLocker lock(&mutex);
    return warningCount;
}
