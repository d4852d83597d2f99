#pragma once

#include "workout.h"

#include <QByteArray>
#include <QLockFile>
#include <QString>

#include <memory>

// The workout in progress on disk, one line per sample, appended as it comes: whatever ends
// the program, the next start finds the workout up to its last few seconds. A line cut short by
// the end is left out on reading.
//
// The file is there only with its header whole, and only while its writer holds its lock
// (path.lock), so the next start of any run tells a dead run's journal from a live one. What
// the disk does not take (it is full) waits in memory and goes with the next line: the file is
// always the journal's beginning, never a hole or a 0-byte file.
class journal
{
public:
    ~journal();

    // False when the journal is not on the disk yet; each append tries again.
    bool open(const QString &path, bool bike, workout::motion way = workout::Pedalling);
    // False while some of the journal is not on the disk; error() says why.
    bool append(const workoutsample &s);
    // Writes what waits and closes the file, keeping the lock; false when not all of it is on
    // the disk.
    bool close();
    // Closes and deletes the file and its lock; false when the file stays.
    bool remove();
    // Closes the file and lets go of its lock: the journal stays for the next start.
    void release();
    bool isOpen() const { return !target.isEmpty(); }
    // Whether the file exists, with at least its header.
    bool onDisk() const { return created; }
    QString path() const { return target; }
    // "<file>: <reason>" of the last failure to write.
    QString error() const { return lastError; }

    // The workout a journal holds; false when the file cannot be read or is not a journal.
    // damaged: the lines after the header that are not as a journal writes them (a number that
    // does not read, a line of the wrong length), of lines; a line cut short at the end is
    // neither.
    static bool read(const QString &path, workout *out, int *damaged = nullptr, int *lines = nullptr);
    static QString lockPath(const QString &path) { return path + QStringLiteral(".lock"); }
    // Takes a journal's lock now, taking over one whose process is gone; false while its owner
    // lives.
    static bool takeLock(QLockFile &lock);
    // Why a journal's lock could not be taken: its owner, or the file system's reason.
    static QString lockHolder(QLockFile &lock);
    // A power cut loses at most this many samples.
    static constexpr int syncEvery = 5;

private:
    bool create();
    bool writePending();
    void setError(const QString &file, int error);

    QString target;
    int fd = -1;
    bool created = false;
    bool closed = false;
    int headerSize = 0;
    QByteArray pending;
    int unsynced = 0;
    QString lastError;
    std::unique_ptr<QLockFile> owner;
};
