#include "simcatalog.h"

#include "families.h"
#include "simheartstrap.h"
#include "simmachine.h"
#include "simradio.h"
#include "simtrainingapp.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {
// Nothing in the program reads the machines' histories; kept short, they are full within a few
// seconds, so a long simulated run measures the bridge and not them.
constexpr int programHistory = 100;

struct entry {
    QString name;
    int listed;
    std::function<QObjectList(simradio *)> start;
};

std::vector<entry> build()
{
    std::vector<entry> all;
    for (const familyrow &row : families()) {
        for (const familyrow::simulation &sim : row.simulations) {
            const relayprofile relay = row.relay;
            const std::function<QObject *()> machine = sim.start;
            all.push_back({sim.name, sim.listed, [relay, machine](simradio *air) -> QObjectList {
                               QObject *m = machine();
                               if (auto *withHistory = qobject_cast<simmachine *>(m))
                                   withHistory->setHistoryLimit(programHistory);
                               // A family without PaceRelay has nothing for the application to ride.
                               if (relay == relayprofile::Treadmill)
                                   return {m, simcatalog::startTrainingApp(air, simtrainingapp::TreadmillSession)};
                               if (relay == relayprofile::Bike)
                                   return {m, simcatalog::startTrainingApp(air, simtrainingapp::BikeSession)};
                               return {m};
                           }});
        }
    }
    // Only the training application: for -only-virtualtreadmill and -only-virtualbike, whose
    // PaceRelay it rides with the session that suits what it finds.
    all.push_back({QStringLiteral("training-app"), 3,
                   [](simradio *air) -> QObjectList { return {simcatalog::startTrainingApp(air)}; }});
    std::stable_sort(all.begin(), all.end(), [](const entry &a, const entry &b) { return a.listed < b.listed; });
    return all;
}

const std::vector<entry> &entries()
{
    static const std::vector<entry> all = build();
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

QObject *simcatalog::startHeartStrap(const QString &wanted)
{
    const QBluetoothAddress address(wanted);
    const bool named = address.isNull() && wanted != QLatin1String("any");
    auto *strap = new simheartstrap(named ? wanted : QString(), address);
    strap->setHistoryLimit(programHistory);
    return strap;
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
