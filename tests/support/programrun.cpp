#include "programrun.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>

programrun::programrun(const QStringList &arguments, const QStringList &extraEnvironment,
                       const QString &workingDirectory, const QString &standardErrorFile)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    for (const QString &kv : extraEnvironment) {
        const int eq = kv.indexOf(QLatin1Char('='));
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(workingDirectory.isEmpty() ? dir.path() : workingDirectory);
    if (!standardErrorFile.isEmpty())
        process.setStandardErrorFile(standardErrorFile);
    process.start(QStringLiteral(KESTRUN_BINARY), arguments);
    process.waitForStarted(5000);
}

programrun::~programrun()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString programrun::errorOutput()
{
    errors += QString::fromLocal8Bit(process.readAllStandardError());
    return errors;
}

bool programrun::waitForError(const QString &text, int timeoutMs)
{
    return QTest::qWaitFor([&] { return errorOutput().contains(text); }, timeoutMs);
}

QStringList programrun::logFiles() const
{
    return QDir(workingDirectory()).entryList({QStringLiteral("debug-*.log")}, QDir::Files);
}

QString programrun::logText() const
{
    QString all;
    for (const QString &name : logFiles()) {
        QFile f(QDir(workingDirectory()).filePath(name));
        if (f.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(f.readAll());
    }
    return all;
}

bool programrun::finish(int timeoutMs)
{
    const bool done = process.waitForFinished(timeoutMs);
    errorOutput();
    return done;
}

void programrun::signal(int signal)
{
    ::kill(static_cast<pid_t>(process.processId()), signal);
}
