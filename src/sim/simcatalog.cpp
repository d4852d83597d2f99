#include "simcatalog.h"

#include "simdomyosbike.h"
#include "simdomyostreadmill.h"
#include "simradio.h"
#include "simtrainingapp.h"

#include "simechelonbike.h"
#include "simtoorxtreadmill.h"
#include "simtrxtreadmill.h"

#include <QDateTime>
#include <QDebug>

#include <functional>
#include <utility>
#include <vector>

namespace {
// Nothing in the program reads the machines' histories; kept short, they are full within a few
// seconds, so a long simulated run measures the bridge and not them.
constexpr int programHistory = 100;

template <typename machine> machine *shortHistory(machine *m)
{
    m->setHistoryLimit(programHistory);
    return m;
}

struct entry {
    QString name;
    std::function<QObjectList(simradio *)> start;
};

const std::vector<entry> &entries()
{
    static const std::vector<entry> all = {
        // A Toorx treadmill with the AppGate module and a runner on its console; the application's
        // session shows the requests the module cannot take.
        {QStringLiteral("trx-treadmill"),
         [](simradio *air) -> QObjectList {
             auto *machine = shortHistory(new simtrxtreadmill());
             machine->runWorkout();
             return {machine, simcatalog::startTrainingApp(air, simtrainingapp::TreadmillSession)};
         }},
        // An Echelon Connect Sport bike with a rider, and an application riding a course.
        {QStringLiteral("echelon-bike"),
         [](simradio *air) -> QObjectList {
             auto *machine = shortHistory(new simechelonbike());
             machine->ride();
             return {machine, simcatalog::startTrainingApp(air, simtrainingapp::BikeSession)};
         }},
        // A Toorx treadmill on Bluetooth classic with a runner; this family has no PaceRelay.
        {QStringLiteral("toorx-treadmill"),
         [](simradio *) -> QObjectList {
             auto *machine = new simtoorxtreadmill();
             machine->runWorkout();
             return {machine};
         }},
        // Only the training application: for -only-virtualtreadmill and -only-virtualbike, whose
        // PaceRelay it rides with the session that suits what it finds.
        {QStringLiteral("training-app"),
         [](simradio *air) -> QObjectList { return {simcatalog::startTrainingApp(air)}; }},
        // A Domyos treadmill console and an application that runs a short session on it.
        {QStringLiteral("domyos-treadmill"),
         [](simradio *air) -> QObjectList {
             return {shortHistory(new simdomyostreadmill()),
                     simcatalog::startTrainingApp(air, simtrainingapp::TreadmillSession)};
         }},
        // A Domyos bike with someone pedalling at 75 rpm, and an application riding a course.
        {QStringLiteral("domyos-bike"),
         [](simradio *air) -> QObjectList {
             auto *bike = shortHistory(new simdomyosbike());
             bike->setCadence(75);
             return {bike, simcatalog::startTrainingApp(air, simtrainingapp::BikeSession)};
         }},
    };
    return all;
}
} // namespace

QStringList simcatalog::names()
{
    QStringList result;
    for (const entry &e : entries())
        result << e.name;
    return result;
}

bool simcatalog::contains(const QString &name)
{
    return names().contains(name);
}

simtrainingapp *simcatalog::startTrainingApp(simradio *air, simtrainingapp::session session)
{
    auto *app = new simtrainingapp(nullptr, air);
    app->setHistoryLimit(programHistory);
    // Stamped like the bridge's own lines, so the log reads as one conversation.
    QObject::connect(app, &simtrainingapp::debug, app, [](const QString &line) {
        qDebug() << QDateTime::currentDateTime().toString() + QStringLiteral(" ") +
                        QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(" ") + line;
    });
    app->setSession(session);
    app->start();
    return app;
}

bool simcatalog::start(const QString &name, simradio *air, QObjectList *created)
{
    for (const entry &e : entries()) {
        if (e.name == name) {
            const QObjectList objects = e.start(air);
            if (created)
                *created = objects;
            return true;
        }
    }
    return false;
}
