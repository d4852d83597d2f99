#pragma once

#include <QString>
#include <QTemporaryDir>

// Settings of the test executable's own, in Qt's test-mode locations: the user's settings are
// never touched, and executables running side by side do not share a file.
void useOwnSettings(const QString &applicationName);

// A fresh working directory, made current for the rest of the process: the treadmill driver
// keeps its state file there.
class workplace
{
public:
    // False when the directory could not be made.
    bool enter();
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};
