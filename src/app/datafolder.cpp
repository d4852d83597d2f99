#include "datafolder.h"

#include "buildinfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

bool datafolder::installedAt(const QString &executableDir, const QString &installBinDir)
{
    // canonicalFilePath() is empty for a path that does not exist, so without the isEmpty() test
    // two missing folders would compare equal.
    const QString bin = QFileInfo(installBinDir).canonicalFilePath();
    return !bin.isEmpty() && QFileInfo(executableDir).canonicalFilePath() == bin;
}

bool datafolder::installed()
{
    // The kernel's name of the executable: argv[0] may be relative or a link.
    return installedAt(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath(),
                       QStringLiteral(KESTRUN_INSTALL_BINDIR));
}

QString datafolder::stateFolder()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/kestrun"));
}

QString datafolder::chosen(const QString &option, bool installed)
{
    // A relative option is resolved against the working directory, so this must run before enter()
    // changes it.
    if (!option.isEmpty())
        return QDir::cleanPath(QDir::current().absoluteFilePath(option));
    return installed ? stateFolder() : QString();
}

bool datafolder::enter(const QString &folder, QString *error)
{
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the data folder %1").arg(folder);
        return false;
    }
    if (!QDir::setCurrent(folder)) {
        *error = QStringLiteral("cannot enter the data folder %1").arg(folder);
        return false;
    }
    return true;
}

namespace {
// A probe file written and removed; false with the system's reason.
bool probe(const QString &folder, QString *reason)
{
    const QByteArray name = QFile::encodeName(
        QDir(folder).filePath(QStringLiteral(".kestrun-probe-") + QString::number(QCoreApplication::applicationPid())));
    int error = 0;
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
    } else {
        // A few bytes, so that a full disk says so now rather than in the middle of a workout.
        static const char text[] = "kestrun\n";
        errno = 0;
        if (::write(fd, text, sizeof text - 1) != ssize_t(sizeof text - 1))
            error = errno ? errno : ENOSPC;
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (::unlink(name.constData()) != 0 && error == 0)
            error = errno;
    }
    if (error != 0)
        *reason = QString::fromLocal8Bit(std::strerror(error));
    return error == 0;
}
} // namespace

bool datafolder::writable(const QList<use> &folders, QString *error)
{
    for (const use &u : folders) {
        const QString folder = QDir::cleanPath(QDir::current().absoluteFilePath(u.folder));
        if (!QDir().mkpath(folder)) {
            *error = QStringLiteral("cannot create the %1 folder %2").arg(u.role, folder);
            return false;
        }
        QString reason;
        if (!probe(folder, &reason)) {
            *error = QStringLiteral("cannot write the %1 folder %2: %3").arg(u.role, folder, reason);
            return false;
        }
    }
    return true;
}

QString datafolder::lockName(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("kestrun.lock"));
}

datafolder::locking datafolder::lock(QLockFile *lock, QString *holder)
{
    // Never stale by age: a run may last for months, and one that is gone is told by its pid.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return locking::taken;
    if (lock->error() != QLockFile::LockFailedError)
        return locking::failed;
    qint64 pid = 0;
    QString host, app;
    const bool known = lock->getLockInfo(&pid, &host, &app);
    // A lock that names this very process was left by an earlier life of its pid (a container
    // started again).
    if (known && pid == QCoreApplication::applicationPid() && host == QSysInfo::machineHostName() &&
        lock->removeStaleLockFile() && lock->tryLock(0))
        return locking::taken;
    *holder = known ? QStringLiteral("process ") + QString::number(pid) + QStringLiteral(" (") + app +
                          QStringLiteral(" on ") + host + QStringLiteral(")")
                    : QStringLiteral("another process");
    return locking::held;
}
