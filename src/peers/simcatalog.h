#pragma once

#include "capturefile.h"
#include "devicefamily.h"
#include "simtrainingapp.h"

#include <QBluetoothAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class radio;
class simradio;

// Every simulated peer there is: each family's machine, the heart strap and the training
// application, in one table that -simulate and kestrun-sim both start from. A new family's
// simulated machine is one entry here.
class simcatalog
{
public:
    // How an entry is set going; what is not given is the entry's own choice.
    struct setup
    {
        // A machine's advertised name, and its address; empty: the family's prefix and a random
        // serial number, and an address of the air's.
        QString name;
        QBluetoothAddress address;
        // A bike's rider pedals at this cadence (rpm); without one the entry's rider rides.
        std::optional<double> cadence;
        // A runner on a console changes speed and incline this often; 0: every 5 s.
        int stepMs = 0;
        // A strap's wearer keeps this heart rate; negative: it rises and falls through intervals.
        int bpm = -1;
        // The application's radio; null: the current one.
        radio *air = nullptr;
    };

    struct entry
    {
        QString name;
        // The family whose driver takes the machine; None for the strap and the application.
        devicefamily family;
        // Its place in the list of -simulate (and -help), which keeps the order it has always
        // had; negative: not one -simulate starts (the strap comes with -heart-strap).
        int listed;
        // Puts it on the current radio: the machine with its person on it, or the application,
        // not started yet. The caller owns it.
        std::function<QObject *(const setup &)> make;
    };

    // In the order kestrun-sim lists them.
    static const std::vector<entry> &entries();
    // Null for a name that is none of them.
    static const entry *find(const QString &name);

    // What -simulate can put on the air: each family's machines (next to the training
    // application when the family has PaceRelay), and the application alone.
    static QStringList names();
    static bool contains(const QString &name);
    // Puts the named machine (and the simulated training application) on the air; what it made
    // lives for the process, unless the caller takes it from created.
    static bool start(const QString &name, simradio *air, QObjectList *created = nullptr);

    // The simulated training application every entry puts next to its machine: it connects to
    // PaceRelay once the bridge advertises, logs what it decodes and rides the given session
    // (a treadmill entry passes TreadmillSession, a bike entry BikeSession). Lives for the process.
    static simtrainingapp *startTrainingApp(simradio *air,
                                            simtrainingapp::session session = simtrainingapp::AutomaticSession);

    // The machine of a capture (replaymachine) on the air, with the training application when its
    // name is one of a family with PaceRelay; its lines go to the log. Null when the capture holds
    // no machine that connected. Lives for the process.
    static QObject *startReplay(const QList<capturerecord> &records, simradio *air);

    // A chest strap on the current radio that -heart-strap wanted finds: named wanted when it is the start
    // of a name, at that address when it is one. Its wearer's heart rate rises and falls through
    // intervals. Lives for the process.
    static QObject *startHeartStrap(const QString &wanted);
};
