#pragma once

#include "journal.h"
#include "powercorrection.h"
#include "workout.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class bluetoothdevice;
class deviceprovider;

// What the recorder reads of the machine once a second. Counters (distance, calories, elevation
// gain) are the machine's own; the recorder counts them from the workout's start.
struct workoutreading
{
    // Tells a replaced driver from the last one, whose counters the new one does not go on with.
    const void *source = nullptr;
    bool bike = false;
    workout::motion way = workout::Pedalling;
    double speedKmh = 0;
    double odometerKm = 0;
    double inclination = 0;
    double elevationGain = 0;
    double calories = 0;
    int cadence = 0;
    int power = 0;
    int resistance = 0;
    int heart = 0;

    bool moving() const { return speedKmh > 0 || cadence > 0; }
};

// Records every workout, whichever user interface runs, and writes each one as a FIT and a TCX
// file into its folder. A workout starts when the machine moves and ends after it stood still
// for a minute, at Stop, when the machine has been away for ten minutes, or when the program
// ends; a machine that is away for less is a pause in the same workout. The workout in progress
// is kept in a journal, which the next start finishes into files when the program could not.
class workoutrecorder : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 stillLimitMs = 60000;
    static constexpr qint64 awayLimitMs = 600000;

    // The files name the program's version, when given.
    explicit workoutrecorder(const QString &folder, const QString &version = QString(), QObject *parent = nullptr);
    ~workoutrecorder() override;

    // A bike's power is recorded corrected by this, and its files say so.
    void setPowerCorrection(const powercorrection &p) { correction = p; }
    // Reads the provider's current device every second from now on.
    void follow(deviceprovider *provider);
    // One reading at the given time (UTC milliseconds); the tick's, or a test's clock.
    void feed(const workoutreading &r, qint64 nowMs);
    // No machine at the given time.
    void away(qint64 nowMs);
    // The user stopped the machine: the workout ends, and the next starts once it has stood.
    void stop();
    // The program ends: the workout in progress is written.
    void finish();
    // Writes the workout so far; the files are rewritten as the workout goes on. False when
    // nothing was recorded yet or the files could not be written.
    bool exportNow();
    // Finishes every journal left in the folder by a run that could not; the number finished.
    int finishJournals();

    bool recording() const { return active; }
    const workout &current() const { return ongoing; }
    QString folder() const { return dir; }
    // The files of the last workout written or exported, without the suffix.
    QString lastWritten() const { return lastBase; }
    // The text of the last failed signal, for a window that opens after it; empty while none.
    QString lastFailure() const { return failure; }

    static workoutreading readingOf(bluetoothdevice *device);
    // The samples up to the last one in which the machine moved.
    static workout trimmed(const workout &w);

signals:
    void debug(QString line);
    // A workout, or part of one, did not reach the disk, or a journal was found damaged: the
    // user must hear of it at once.
    void failed(QString text);
    void written(QString fitPath, QString tcxPath);

private:
    void tick();
    void begin(const workoutreading &r, qint64 nowMs);
    void end();
    void fail(const QString &text);
    void journalAppend(const workoutsample &s);
    // Both files on the disk under their names; false with the reason in error.
    bool writeFiles(const workout &w, const QString &base, QString *error);
    QString freeBase(qint64 startMs) const;
    // Renames a damaged journal to path.bad (or path-N.bad); its new name, empty when it stays.
    static QString keepBad(const QString &path);

    QString dir;
    QString programVersion;
    deviceprovider *provider = nullptr;
    QTimer ticks;
    QPointer<bluetoothdevice> watched;

    bool active = false;
    bool waitForStill = false;
    workout ongoing;
    journal log;
    bool journalWhole = true;
    QString base;
    QString lastBase;
    QString failure;
    const void *lastSource = nullptr;
    bool pausedSinceLast = false;
    qint64 awaySince = 0;
    qint64 stillMs = 0;
    double lastOdometer = 0;
    double lastCalories = 0;
    double lastElevation = 0;
    powercorrection correction;
};
