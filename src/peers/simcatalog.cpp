#include "simcatalog.h"

#include "families.h"
#include "simdomyosbike.h"
#include "simdomyostreadmill.h"
#include "simcyclingsensor.h"
#include "simechelonbike.h"
#include "simftmsmachine.h"
#include "simheartstrap.h"
#include "simmachine.h"
#include "replaymachine.h"
#include "simradio.h"
#include "simtoorxtreadmill.h"
#include "simtrainingapp.h"
#include "simtrxtreadmill.h"
#include "simwatch.h"

#include <QDateTime>
#include <QDebug>

#include <algorithm>

namespace {
// Nothing in the program reads the machines' histories; kept short, they are full within a few
// seconds, so a long simulated run measures the bridge and not them.
constexpr int programHistory = 100;

int stepOf(const simcatalog::setup &s)
{
    return s.stepMs > 0 ? s.stepMs : 5000;
}

// Stamped like the bridge's own lines, so the log reads as one conversation.
void logStamped(const QString &line)
{
    qDebug() << QDateTime::currentDateTime().toString() + QStringLiteral(" ") +
                    QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(" ") + line;
}

simtrainingapp *prepared(simtrainingapp *app, simtrainingapp::session session)
{
    app->setHistoryLimit(programHistory);
    QObject::connect(app, &simtrainingapp::debug, app, logStamped);
    app->setSession(session);
    app->start();
    return app;
}
} // namespace

const std::vector<simcatalog::entry> &simcatalog::entries()
{
    static const std::vector<entry> all = {
        // A console alone: the training application's session moves its belt.
        {QStringLiteral("domyos-treadmill"), devicefamily::DomyosTreadmill, 4,
         [](const setup &s) -> QObject * { return new simdomyostreadmill(s.name, s.address); }},
        // Someone pedalling, at 75 rpm unless told.
        {QStringLiteral("domyos-bike"), devicefamily::DomyosBike, 5,
         [](const setup &s) -> QObject * {
             auto *bike = new simdomyosbike(s.name, s.address);
             bike->setCadence(s.cadence.value_or(75));
             return bike;
         }},
        // A rider through changing cadences and levels, or at one cadence.
        {QStringLiteral("echelon-bike"), devicefamily::EchelonConnectSport, 1,
         [](const setup &s) -> QObject * {
             auto *bike = new simechelonbike(s.name, s.address);
             if (s.cadence)
                 bike->pedal(*s.cadence);
             else
                 bike->ride();
             return bike;
         }},
        // A chest strap, for -heart-strap.
        {QStringLiteral("heart-strap"), devicefamily::None, -1,
         [](const setup &s) -> QObject * {
             auto *strap = new simheartstrap(s.name, s.address);
             strap->holdBpm(s.bpm);
             return strap;
         }},
        // The AppGate module with a runner on its console (it takes no command for the belt);
        // the application's session shows the requests the module cannot take.
        {QStringLiteral("trx-treadmill"), devicefamily::TrxAppGateUsbTreadmill, 0,
         [](const setup &s) -> QObject * {
             auto *treadmill = new simtrxtreadmill(s.name, s.address);
             treadmill->runWorkout(stepOf(s));
             return treadmill;
         }},
        // Bluetooth classic, with a runner.
        {QStringLiteral("toorx-treadmill"), devicefamily::ToorxTreadmill, 2,
         [](const setup &s) -> QObject * {
             auto *treadmill = new simtoorxtreadmill(s.name, s.address);
             treadmill->runWorkout(stepOf(s));
             return treadmill;
         }},
        // Standard machines, told by their service: each speaks the Fitness Machine Service, or
        // measures as a cycling sensor, with someone on it.
        {QStringLiteral("ftms-treadmill"), devicefamily::FtmsTreadmill, 6,
         [](const setup &s) -> QObject * { return new simftmsmachine(simftmsmachine::Treadmill, s.name, s.address); }},
        {QStringLiteral("ftms-bike"), devicefamily::FtmsBike, 7,
         [](const setup &s) -> QObject * {
             auto *bike = new simftmsmachine(simftmsmachine::Bike, s.name, s.address);
             bike->setCadence(s.cadence.value_or(70));
             return bike;
         }},
        {QStringLiteral("ftms-rower"), devicefamily::FtmsRower, 8,
         [](const setup &s) -> QObject * {
             auto *rower = new simftmsmachine(simftmsmachine::Rower, s.name, s.address);
             rower->setCadence(s.cadence.value_or(26));
             return rower;
         }},
        {QStringLiteral("ftms-crosstrainer"), devicefamily::FtmsCrossTrainer, 9,
         [](const setup &s) -> QObject * {
             auto *trainer = new simftmsmachine(simftmsmachine::CrossTrainer, s.name, s.address);
             trainer->setCadence(s.cadence.value_or(60));
             return trainer;
         }},
        {QStringLiteral("power-sensor"), devicefamily::PowerSensor, 10,
         [](const setup &s) -> QObject * {
             auto *sensor = new simcyclingsensor(simcyclingsensor::Power, s.name, s.address);
             sensor->pedal(s.cadence.value_or(80));
             return sensor;
         }},
        {QStringLiteral("cadence-sensor"), devicefamily::CadenceSensor, 11,
         [](const setup &s) -> QObject * {
             auto *sensor = new simcyclingsensor(simcyclingsensor::Cadence, s.name, s.address);
             sensor->pedal(s.cadence.value_or(80));
             return sensor;
         }},
        // The application, which finds PaceRelay and rides it.
        {QStringLiteral("training-app"), devicefamily::None, 3,
         [](const setup &s) -> QObject * { return new simtrainingapp(nullptr, s.air); }},
        // A watch or bike computer beside the application: Running Speed and Cadence, Cycling Power.
        {QStringLiteral("sports-watch"), devicefamily::None, -1,
         [](const setup &s) -> QObject * { return new simwatch(nullptr, s.air); }},
    };
    return all;
}

const simcatalog::entry *simcatalog::find(const QString &name)
{
    for (const entry &e : entries())
        if (e.name == name)
            return &e;
    return nullptr;
}

QStringList simcatalog::names()
{
    std::vector<const entry *> listed;
    for (const entry &e : entries())
        if (e.listed >= 0)
            listed.push_back(&e);
    std::stable_sort(listed.begin(), listed.end(),
                     [](const entry *a, const entry *b) { return a->listed < b->listed; });
    QStringList result;
    for (const entry *e : listed)
        result << e->name;
    return result;
}

bool simcatalog::contains(const QString &name)
{
    return names().contains(name);
}

simtrainingapp *simcatalog::startTrainingApp(simradio *air, simtrainingapp::session session)
{
    setup s;
    s.air = air;
    return prepared(qobject_cast<simtrainingapp *>(find(QStringLiteral("training-app"))->make(s)), session);
}

QObject *simcatalog::startHeartStrap(const QString &wanted)
{
    setup s;
    s.address = QBluetoothAddress(wanted);
    if (s.address.isNull() && wanted != QLatin1String("any"))
        s.name = wanted;
    auto *strap = qobject_cast<simmachine *>(find(QStringLiteral("heart-strap"))->make(s));
    strap->setHistoryLimit(programHistory);
    return strap;
}

bool simcatalog::start(const QString &name, simradio *air, QObjectList *created)
{
    const entry *e = find(name);
    if (!e || e->listed < 0)
        return false;
    QObjectList objects;
    if (e->family == devicefamily::None) {
        // Only the training application: for -only-virtualtreadmill and -only-virtualbike, whose
        // PaceRelay it rides with the session that suits what it finds.
        objects << startTrainingApp(air);
    } else {
        QObject *machine = e->make(setup());
        if (auto *withHistory = qobject_cast<simmachine *>(machine))
            withHistory->setHistoryLimit(programHistory);
        objects << machine;
        // A family without PaceRelay has nothing for the application to ride.
        const familyrow *row = familyRow(e->family);
        if (row && row->relay == relaykind::Treadmill)
            objects << startTrainingApp(air, simtrainingapp::TreadmillSession);
        else if (row && row->relay == relaykind::Bike)
            objects << startTrainingApp(air, simtrainingapp::BikeSession);
    }
    if (created)
        *created = objects;
    return true;
}

QObject *simcatalog::startReplay(const QList<capturerecord> &records, simradio *air)
{
    auto *machine = new replaymachine(records);
    if (!machine->isValid()) {
        delete machine;
        return nullptr;
    }
    QObject::connect(machine, &replaymachine::debug, machine, logStamped);
    logStamped(QStringLiteral("replay: ") + machine->name() + QStringLiteral(" from its capture"));
    const familyrow *row = familyRow(familyForName(machine->name(), QString()));
    if (row && row->relay == relaykind::Treadmill)
        startTrainingApp(air, simtrainingapp::TreadmillSession);
    else if (row && row->relay == relaykind::Bike)
        startTrainingApp(air, simtrainingapp::BikeSession);
    return machine;
}
