#pragma once

#include <QString>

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
} // namespace datafolder
