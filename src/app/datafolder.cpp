/*
 * Settles which folder a run works in and moves the process there. Where the executable lies
 * decides whether the run counts as installed, and that answer matters only when no folder was
 * given as an option.
 */
#include "datafolder.h"

#include "buildinfo.h"

#include <QDir>
#include <QFileInfo>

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
