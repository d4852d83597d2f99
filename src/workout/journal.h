#pragma once

#include "workout.h"

#include <QFile>
#include <QString>

// The workout in progress on disk, one line per sample, appended as it comes: whatever ends
// the program, the next start finds the workout up to its last few seconds. A line cut short by
// the end is left out on reading.
class journal
{
public:
    ~journal();

    bool open(const QString &path, bool bike);
    void append(const workoutsample &s);
    void close();
    // Closes and deletes the file.
    void remove();
    bool isOpen() const { return file.isOpen(); }
    QString path() const { return file.fileName(); }

    // The workout a journal holds; false when the file cannot be read or is not a journal.
    static bool read(const QString &path, workout *out);
    // A power cut loses at most this many samples.
    static constexpr int syncEvery = 5;

private:
    QFile file;
    int unsynced = 0;
};
