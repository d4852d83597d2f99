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
// Both are written by threads of their own, so that a standard error nobody reads or a stalled
// disk never holds up the caller: each queue holds a few megabytes, past which lines are dropped
// and counted, and a line in their place says how many.
void myMessageOutput(QtMsgType type, const QMessageLogContext &context, const QString &msg);
// Waits until the lines logged so far are written, giving up on a sink that takes nothing for a
// while (two seconds for the file, half a second for standard error); false when it gave up. The
// end of the process does it by itself; a path that ends it with _exit() calls it first.
bool flushLogs();

// A bridge left running for months must not fill its disk: once bounded, a log file that reaches
// fileBytes is followed by a new one, and the logs of the log file's folder (debug-*.log) older
// than maxAgeDays, then the oldest past totalBytes in all, are removed; never the current one.
// Off unless called: the build-tree run keeps one log of its own per run.
struct logbounds
{
    qint64 fileBytes = 10 * 1000 * 1000;
    qint64 totalBytes = 100 * 1000 * 1000;
    int maxAgeDays = 14;
};
void boundLogs(const logbounds &bounds);
// One file for the whole run again, nothing removed.
void unboundLogs();
// Applies the bounds to the folder now; boundLogs() does it once, and again at every new file.
void pruneLogs();
