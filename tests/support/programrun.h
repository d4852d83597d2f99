#pragma once

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The kestrun program started as a user would, in a fresh working directory (or the one given)
// and a fresh home, so its log file, state file and settings are its own.
class programrun
{
public:
    // workingDirectory: where it starts instead of dir. standardErrorFile: where its standard
    // error goes instead of to this process (a FIFO that nobody reads, say); errorOutput() stays
    // empty then.
    explicit programrun(const QStringList &arguments, const QStringList &extraEnvironment = QStringList(),
                        const QString &workingDirectory = QString(), const QString &standardErrorFile = QString());
    ~programrun();

    bool started() const { return process.state() == QProcess::Running; }
    // Waits until standard error holds the text.
    bool waitForError(const QString &text, int timeoutMs = 10000);
    QString errorOutput();
    QString workingDirectory() const { return process.workingDirectory(); }
    QStringList logFiles() const;
    QString logText() const;
    bool finish(int timeoutMs = 10000);
    void signal(int signal);

    QTemporaryDir dir;
    QTemporaryDir home;
    QProcess process;

private:
    QString errors;
};
