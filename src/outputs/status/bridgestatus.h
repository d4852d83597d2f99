#pragma once

#include "programprogress.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

class bluetooth;
class pacerelay;
class trainprogram;

// One value of the machine as the outputs show it: a tile on the page, a sensor in Home Assistant.
struct statusvalue
{
    // The same key names the value everywhere (the page's tile, the MQTT topic, the sensor).
    QString key;
    double value = 0;
    // How a person reads it: "8.5", or "5:42" for a pace or a time.
    QString text;
};

// What the bridge is doing, read once a second: the outputs compare, show and publish this, and
// never touch the machine.
struct bridgesnapshot
{
    qint64 timeMs = 0;
    // One of bridgestatus::states(); its text for a person.
    QString state;
    QString stateText;
    // The machine of the moment: empty while there is none.
    QString machineName;
    QString machineAddress;
    // "treadmill" or "bike"; the link: "Bluetooth LE" or "Bluetooth classic", and the signal
    // strength the machine was last seen at (dBm, 0 when unknown).
    QString machineKind;
    QString link;
    int rssi = 0;
    // In the order a runner or a rider looks at them, only those the machine has.
    QList<statusvalue> values;
    // The training applications connected to PaceRelay, by address.
    QStringList centrals;
    // The running program, when there is one (its rows loaded).
    programprogress program;
    // The heart-rate strap followed beside the machine: asked for, linked (by its name), and
    // whether its value is the one shown.
    bool strapWanted = false;
    bool strapLinked = false;
    QString strapName;
    bool strapInUse = false;
    // A workout is being recorded, since this time (0: none), with this many seconds.
    bool recording = false;
    qint64 workoutStartMs = 0;
    int workoutSamples = 0;

    // The value of the key; null when the machine has none.
    const statusvalue *find(const QString &key) const;
};

// A failure the user must hear of (a workout that did not reach the disk), with its time.
struct statuserror
{
    qint64 timeMs = 0;
    QString text;
};

// Reads the manager, its machine, PaceRelay, the strap, the running program and the recorder
// once a second into a snapshot, for the outputs that show the bridge elsewhere. A state is one
// entry of states() (the manager's adapter and stack states first); a new one is one more entry
// there and one more case in read(), and every output shows it.
class bridgestatus : public QObject
{
    Q_OBJECT
public:
    struct stateinfo
    {
        const char *key;
        const char *text;
    };
    // Every state there is, in the order a bridge goes through them.
    static const QList<stateinfo> &states();

    // A value the outputs know, with its caption and unit.
    struct valueinfo
    {
        const char *key;
        const char *caption;
        // Empty for a level or a time of day; "min/km" for a pace, "s" for a time.
        const char *unit;
        int decimals;
    };
    static const QList<valueinfo> &valueKinds();
    static const valueinfo *valueKind(const QString &key);

    // program: the running training program, asked on every read (null: none).
    bridgestatus(bluetooth *manager, std::function<const trainprogram *()> program, QObject *parent = nullptr);
    ~bridgestatus() override;

    const bridgesnapshot &latest() const { return snapshot; }
    // The last failures, the oldest first; at most maxErrors.
    const QList<statuserror> &errors() const { return failures; }
    static constexpr int maxErrors = 5;

    // Reads the bridge now (the timer does it every second).
    void read();

signals:
    // A new snapshot, every second.
    void sampled();
    // The state, the machine or the centrals changed since the last snapshot.
    void stateChanged();
    void centralsChanged();
    void errorsChanged();

private:
    void addError(const QString &text);
    pacerelay *relay() const;

    bluetooth *manager;
    std::function<const trainprogram *()> program;
    QTimer ticks;
    bridgesnapshot snapshot;
    QList<statuserror> failures;
};
