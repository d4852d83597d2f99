#pragma once

#include "simtrainingapp.h"

#include <QObject>
#include <QString>
#include <QStringList>

class simradio;

// The simulated set-ups that -simulate can put on the air: each family's machines (next to the
// training application when the family has PaceRelay), and the application alone.
class simcatalog
{
public:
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

    // A chest strap on the current radio that -heart-strap wanted finds: named wanted when it is the start
    // of a name, at that address when it is one. Its wearer's heart rate rises and falls through
    // intervals. Lives for the process.
    static QObject *startHeartStrap(const QString &wanted);
};
