#pragma once

#include "trainrow.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>

struct requestlimits;

// A program file or a GPX track read into rows for a user interface to install, or the reason it
// cannot be. Every row must be a target the machines take: a program row outside their range, or
// a track minute faster than a belt runs, refuses the whole file and the reason names the row. A
// track's slope comes from its altitudes and real tracks go downhill, so a minute steeper than the
// machines tilt, or going down, is held into their range instead, and its note says so. Rows
// above the user's limits load as they are (the program holds them when it sends them); their
// notes say so, for the program's view.
class programfile
{
public:
    enum kind { None, Program, Track };
    // By the name's ending, in any case: "xml" is a program file, "gpx" a track.
    static kind kindOf(const QString &filename);
    // Reads on the calling thread, whichever it is; the limits are the user's, for the notes.
    // cancel, when given and set, ends the reading early (cancelled is then set).
    static programfile read(const QString &filename, kind type, const requestlimits &limits,
                            const std::atomic_bool *cancel = nullptr);

    // What a view says of a row's speed or inclination, or empty: held into the machine's range
    // (a value typed into the table) or to the user's limits.
    static QString speedNote(const trainrow &row, const requestlimits &limits);
    static QString inclinationNote(const trainrow &row, const requestlimits &limits);
    // The notes of the rows as one text for a view: empty when no row has one, else how many
    // rows are held and the first few notes ("1 of 3 rows held: row 2 speed 15 km/h held to 12 km/h
    // by -max-speed").
    static QString summary(const QStringList &speedNotes, const QStringList &inclinationNotes);

    QString filename;
    kind type = None;
    // The name is a plain file that can be read; it may still hold no rows.
    bool readable = false;
    bool cancelled = false;
    // Why the file is not loaded, or empty when it is.
    QString error;
    QList<trainrow> rows;
    // One note per row, empty where there is nothing to say.
    QStringList speedNotes;
    QStringList inclinationNotes;

    QString summary() const { return summary(speedNotes, inclinationNotes); }
};
