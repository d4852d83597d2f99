#pragma once

#include "requestlimits.h"
#include "trainrow.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTime>
#include <QTimer>

#include <atomic>
#include <cstdint>

class deviceprovider;

// A timed training program. Once a second the scheduler counts the seconds during which the
// machine moves and, when a row begins, sends that row's targets through its signals; the
// wiring routine connects those signals to the current driver's command slots.
class trainprogram : public QObject
{
    Q_OBJECT
public:
    trainprogram(const QList<trainrow> &rows, deviceprovider *manager);

    // Begins again at row 0; the first moving second re-applies row 0's targets.
    void restart();

    void save(const QString &filename);

    // What no real program comes near: more rows than a day of one-second rows (86,400), a file of
    // some 7 MB written by save. Its elements nest 2 deep.
    static constexpr qint64 maxBytes = 16 * 1024 * 1024;
    static constexpr int maxDepth = 32;
    static constexpr int maxRows = 100000;

    // Reads a program file: the rows read before an XML error stay, an unreadable file gives no
    // rows. A file past a limit, or whose speed or inclination is present but not a finite number,
    // gives no rows either, and error says why ("row 3: speed \"nan\" is not a number"). cancel,
    // when given and set, ends the reading early. Any thread may call it.
    static QList<trainrow> loadRows(const QString &filename, QString *error = nullptr,
                                    const std::atomic_bool *cancel = nullptr);
    // The rows of loadRows, which must all be targets the machine takes (programfile); null, with
    // error saying why, when they are not. The caller owns the result.
    static trainprogram *load(const QString &filename, deviceprovider *manager, QString *error = nullptr);
    // The file-name rule both user interfaces share (programfile::kindOf), read at once. Null for an
    // empty name or any other ending, so the caller keeps the program it has, and for a file that
    // is refused, with error saying why.
    static trainprogram *open(const QString &filename, deviceprovider *manager, QString *error = nullptr);

    QTime totalElapsedTime() const;
    QTime currentRowElapsedTime() const;
    // The sum of the rows' lengths as a time of day: past 24 hours it wraps.
    QTime duration() const;
    // Kilometres if every row with a length imposes its speed, -1 otherwise.
    double totalDistance() const;

    QList<trainrow> rows;
    // The rows as given, never changed: difficulty scaling recomputes rows from them.
    QList<trainrow> baseRows;
    uint32_t elapsedSeconds = 0;
    bool enabled = true;
    deviceprovider *manager;
    bool started = false;
    // Set when the last row is over; only restart() clears it, so a later start of the machine
    // from elsewhere (the console, the training application) cannot end the program again.
    bool ended = false;
    uint32_t tickCount = 0;
    // Wider than a 16-bit index so that a program of more than 65535 rows never wraps to row 0.
    uint32_t currentRow = 0;
    uint32_t rowTickCount = 0;
    uint32_t rowElapsedSeconds = 0;
    QTimer timer;

signals:
    void start();
    void stop();
    void changeSpeed(double speed);
    void changeInclination(double inclination);
    void changeSpeedAndInclination(double speed, double inclination);

public slots:
    void onTapeStarted();
    void scheduler();
    // Wires this program to the current driver; safe to call again and again, a connection is
    // never made twice and a pair the driver lacks is skipped.
    void trainProgramSignals();

private:
    // The manager's limits as they are now; none without a manager.
    requestlimits limitsNow() const;
};
