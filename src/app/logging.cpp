#include "logging.h"

#include "options.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>

QString logFileNameFor(const QDateTime &start)
{
    return QStringLiteral("debug-") + start.toString().replace(QLatin1Char(':'), QLatin1Char('_')) +
           QStringLiteral(".log");
}

QString logfilename = logFileNameFor(QDateTime::currentDateTime());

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
    const QString line = formatLogLine(type, context, msg);
    if (!nologs) {
        // Opened and closed for every line, so the file is complete up to the last message.
        QFile file(logfilename);
        if (file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            QTextStream out(&file);
            out.setCodec("UTF-8");
            out << line;
        }
        const QByteArray local = line.toLocal8Bit();
        fwrite(local.constData(), 1, static_cast<size_t>(local.size()), stderr);
        fflush(stderr);
    }
    if (type == QtFatalMsg)
        abort();
}
