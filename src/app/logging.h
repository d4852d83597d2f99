#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// The log file of this process, in the working directory, named after the moment it started.
extern QString logfilename;

QString logFileNameFor(const QDateTime &start);
// Builds one log line as the handler writes it.
QString formatLogLine(QtMsgType type, const QMessageLogContext &context, const QString &msg);
// Appends every message to the log file and echoes it to standard error; silent with -no-log.
void myMessageOutput(QtMsgType type, const QMessageLogContext &context, const QString &msg);
