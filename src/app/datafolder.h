#pragma once

#include <QList>
#include <QString>

class QLockFile;

// Where the log, the state file and training programs go. A run from the build tree keeps them
// in the working directory; an installed one (the menu entry, the user service) in the XDG state
// folder, whatever directory it was started in; -data-dir names the folder for both.
namespace datafolder {
// Whether this executable lies in the folder the build installs programs to.
bool installed();
bool installedAt(const QString &executableDir, const QString &installBinDir);
// $XDG_STATE_HOME/kestrun, or ~/.local/state/kestrun when that is not set (or not absolute).
QString stateFolder();
// The folder for this run: the option's, else the state folder when installed; empty for the
// working directory as it is.
QString chosen(const QString &option, bool installed);
// Creates the folder when missing and makes it the working directory.
bool enter(const QString &folder, QString *error);
// Makes each folder the run writes (when missing) and writes and removes a probe file in it.
// False with the message in error at the first that fails: a folder the run cannot write is
// refused before anything else is done, not found out file by file. role names the folder in
// the message ("data", "workouts", "log").
struct use
{
    QString role;
    QString folder;
};
bool writable(const QList<use> &folders, QString *error);
// The name of the lock that keeps a second run out of the folder.
QString lockName(const QString &folder);
enum class locking { taken, held, failed };
// Takes the folder's lock for this process; a lock whose process is gone is taken over. When it
// is held, who holds it (pid, program and host) is in holder.
locking lock(QLockFile *lock, QString *holder);
} // namespace datafolder
