#include "simcatalog.h"

#include "families.h"
#include "simradio.h"
#include "simtrainingapp.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {
struct entry {
    QString name;
    int listed;
    std::function<void(simradio *)> start;
};

std::vector<entry> build()
{
    std::vector<entry> all;
    for (const familyrow &row : families()) {
        for (const familyrow::simulation &sim : row.simulations) {
            const relayprofile relay = row.relay;
            const std::function<QObject *()> machine = sim.start;
            all.push_back({sim.name, sim.listed, [relay, machine](simradio *air) {
                               machine(); // lives for the process, as the application does
                               // A family without PaceRelay has nothing for the application to ride.
                               if (relay == relayprofile::Treadmill)
                                   simcatalog::startTrainingApp(air, simtrainingapp::TreadmillSession);
                               else if (relay == relayprofile::Bike)
                                   simcatalog::startTrainingApp(air, simtrainingapp::BikeSession);
                           }});
        }
    }
    // Only the training application: for -only-virtualtreadmill and -only-virtualbike, whose
    // PaceRelay it rides with the session that suits what it finds.
    all.push_back({QStringLiteral("training-app"), 3, [](simradio *air) { simcatalog::startTrainingApp(air); }});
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
    // Stamped like the bridge's own lines, so the log reads as one conversation.
    QObject::connect(app, &simtrainingapp::debug, app, [](const QString &line) {
        qDebug() << QDateTime::currentDateTime().toString() + QStringLiteral(" ") +
                        QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(" ") + line;
    });
    app->setSession(session);
    app->start();
    return app;
}

bool simcatalog::start(const QString &name, simradio *air)
{
    for (const entry &e : entries()) {
        if (e.name == name) {
            e.start(air);
            return true;
        }
    }
    return false;
}
