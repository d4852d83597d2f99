#pragma once

#include "trainrow.h"

#include <QList>
#include <QString>

#include <memory>

class bluetooth;
class trainprogram;
struct requestlimits;

// The training program of -train when there is no window (-no-gui). It is read before any machine
// is touched, so a file that cannot run ends the start instead; then it is wired to each machine
// the manager connects, as the window wires its program, and runs once the belt is started
// through the bridge (by a training application), logging each row as it begins.
class headlessprogram
{
public:
    // Null, with error saying which row and why (or why the file cannot be read), when the file
    // cannot run: refused, unreadable, with another ending, or without rows. Rows above the
    // limits load as they are, and the log says which the limits hold.
    static std::unique_ptr<headlessprogram> load(const QString &filename, const requestlimits &limits, QString &error);
    ~headlessprogram();

    // Runs the rows on the manager's machines from now on.
    void attach(bluetooth *manager);
    trainprogram *program() const { return running.get(); }

private:
    explicit headlessprogram(const QList<trainrow> &rows);

    QList<trainrow> rows;
    std::unique_ptr<trainprogram> running;
};
