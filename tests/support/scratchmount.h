#pragma once

#include <QString>
#include <QTemporaryDir>

// A folder of the test's own on a small file system (tmpfs), which the test can fill up or make
// read-only: the faults a user's disk has, and which root, who ignores file modes, meets too.
// Mounting needs root (CI runs the tests as root); mounted() says whether it worked, and why not.
class scratchmount
{
public:
    explicit scratchmount(int kilobytes = 64, bool readOnly = false);
    // Unmounted before the folder goes.
    ~scratchmount();

    bool mounted() const { return isMounted; }
    QString whyNot() const { return why; }
    QString path() const { return dir.path(); }
    QString filePath(const QString &name) const { return dir.filePath(name); }

    // Takes every block that is left (a file named "filler"): any write that needs another one
    // fails with ENOSPC. drain() gives them back.
    bool fill();
    bool drain();

    // Whether this process may mount one (root); other users fall back on folder modes.
    static bool canMount();

private:
    QTemporaryDir dir;
    bool isMounted = false;
    QString why;
};
