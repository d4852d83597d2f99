#include "widgetwarnings.h"

#include <QMutex>

namespace {
QStringList collected;
QMutex mutex;
QtMessageHandler chained = nullptr;

void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if ((type == QtWarningMsg || type == QtCriticalMsg) &&
        !msg.contains(QLatin1String("This plugin does not support propagateSizeHints()"))) {
        QMutexLocker lock(&mutex);
        collected << msg;
    }
    if (chained)
        chained(type, context, msg);
}
} // namespace

widgetwarnings::widgetwarnings()
{
    QMutexLocker lock(&mutex);
    collected.clear();
    previous = qInstallMessageHandler(handler);
    chained = previous;
}

widgetwarnings::~widgetwarnings()
{
    qInstallMessageHandler(previous);
}

QStringList widgetwarnings::messages() const
{
    QMutexLocker lock(&mutex);
    return collected;
}
