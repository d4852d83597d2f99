#include "homeform.h"

#include "bike.h"
#include "bluetooth.h"
#include "bluetoothdevice.h"
#include "dataobject.h"
#include "heartstrap.h"
#include "programfile.h"
#include "programloader.h"
#include "programprogress.h"
#include "requestlimits.h"
#include "session.h"
#include "touchtarget.h"
#include "trainprogram.h"
#include "treadmill.h"
#include "virtualbike.h"
#include "virtualtreadmill.h"
#include "workoutrecorder.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlFile>
#include <QQuickWindow>
#include <QSettings>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
const char *const milesKey = "miles_unit";
const double milesPerKm = 0.621371;
} // namespace

homeform::homeform(QQmlApplicationEngine *engine, bluetooth *manager)
    : QObject(nullptr), bluetoothManager(manager), engine(engine)
{
    infoText = QStringLiteral("Connecting...");

    // The captions are set from the unit below; the values as the machine has none yet.
    speed = new DataObject(QString(), QStringLiteral("icons/icons/speed.png"), QStringLiteral("0.0"), true,
                           QStringLiteral("speed"));
    inclination = new DataObject(QStringLiteral("Inclination (%)"), QStringLiteral("icons/icons/inclination.png"),
                                 QStringLiteral("0.0"), true, QStringLiteral("inclination"));
    cadence = new DataObject(QStringLiteral("Cadence (rpm)"), QStringLiteral("icons/icons/cadence.png"),
                             QStringLiteral("0"), false, QStringLiteral("cadence"));
    elevation = new DataObject(QStringLiteral("Elev. Gain (m)"), QStringLiteral("icons/icons/elevationgain.png"),
                               QStringLiteral("0"), false, QStringLiteral("elevation"));
    calories = new DataObject(QStringLiteral("Calories (kcal)"), QStringLiteral("icons/icons/kcal.png"),
                              QStringLiteral("0"), false, QStringLiteral("calories"));
    odometer = new DataObject(QString(), QStringLiteral("icons/icons/odometer.png"), QStringLiteral("0.0"), false,
                              QStringLiteral("odometer"));
    pace = new DataObject(QString(), QStringLiteral("icons/icons/pace.png"), QStringLiteral("0:00"), false,
                          QStringLiteral("pace"));
    resistance = new DataObject(QStringLiteral("Resistance (level)"), QStringLiteral("icons/icons/resistance.png"),
                                QStringLiteral("0"), true, QStringLiteral("resistance"));
    watt = new DataObject(QStringLiteral("Power (W)"), QStringLiteral("icons/icons/watt.png"), QStringLiteral("0"),
                          false, QStringLiteral("watt"));
    heart = new DataObject(QString(), QStringLiteral("icons/icons/heart_red.png"), QStringLiteral("0"), false,
                           QStringLiteral("heart"));
    fan = new DataObject(QStringLiteral("Fan Speed"), QStringLiteral("icons/icons/fan.png"), QStringLiteral("0"), true,
                         QStringLiteral("fan"));
    elapsed = new DataObject(QStringLiteral("Moving time"), QStringLiteral("icons/icons/elapsed.png"),
                             QStringLiteral("0:00"), false, QStringLiteral("elapsed"));
    // Taken for the other unit, so that the first call names every caption.
    const bool miles = QSettings().value(QLatin1String(milesKey), false).toBool();
    captionsInMiles = !miles;
    setCaptions(miles, QString());

    // The window the documents opened, or the screen a window would open on.
    const QList<QObject *> roots = engine->rootObjects();
    auto *window = roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    fingerPixels =
        touchtarget::pixels(window && window->screen() ? window->screen() : QGuiApplication::primaryScreen());

    connect(bluetoothManager, &bluetooth::deviceFound, this, &homeform::deviceFound);
    connect(bluetoothManager, &bluetooth::deviceConnected, this, &homeform::deviceConnected);
    connect(bluetoothManager, &bluetooth::deviceConnected, this, &homeform::trainProgramSignals);
    connect(bluetoothManager, &bluetooth::workoutFailed, this, &homeform::setWorkoutFailure);
    connect(bluetoothManager, &bluetooth::stateChanged, this, &homeform::stackStateChanged);
    // What went wrong before the dashboard opened (an earlier run's journal).
    if (workoutrecorder *recorder = bluetoothManager->recorder())
        workoutFailureText = recorder->lastFailure();

    engine->rootContext()->setContextProperty(QStringLiteral("rootItem"), QVariant::fromValue<QObject *>(this));

    // The tiles go with the controller; QML leaves objects that have a parent to their owner.
    for (DataObject *d :
         {speed, inclination, cadence, elevation, calories, odometer, pace, resistance, watt, heart, fan, elapsed})
        d->setParent(this);

    activeProgram = new trainprogram(QList<trainrow>(), bluetoothManager);
    loader = new programloader(this);
    connect(loader, &programloader::loaded, this, &homeform::programLoaded);

    // The buttons and the file dialog work from the start: a program chosen before the machine
    // is found is kept and wired to the driver when it arrives.
    connectScreens();

    refreshTimer = new QTimer(this);
    connect(refreshTimer, &QTimer::timeout, this, &homeform::update);
    refreshTimer->start(1000);
}

homeform::~homeform()
{
    // A file still being read is called off; its result never arrives.
    delete loader;
    delete activeProgram;
}

void homeform::connectScreens()
{
    // The screens are connected once; a reconnecting machine must not make one press count twice.
    const QList<QObject *> roots = engine->rootObjects();
    if (roots.isEmpty() || !roots.first())
        return;
    QObject *window = roots.first();
    if (window != connectedWindow) {
        connect(window, SIGNAL(trainprogram_open_clicked(QUrl)), this, SLOT(trainprogram_open_clicked(QUrl)),
                Qt::UniqueConnection);
        connectedWindow = window;
    }
    QObject *home = window->findChild<QObject *>(QStringLiteral("home"));
    if (home && home != connectedHome) {
        connect(home, SIGNAL(start_clicked()), this, SLOT(Start()), Qt::UniqueConnection);
        connect(home, SIGNAL(stop_clicked()), this, SLOT(Stop()), Qt::UniqueConnection);
        connect(home, SIGNAL(plus_clicked(QString)), this, SLOT(Plus(QString)), Qt::UniqueConnection);
        connect(home, SIGNAL(minus_clicked(QString)), this, SLOT(Minus(QString)), Qt::UniqueConnection);
        connectedHome = home;
    }
}

void homeform::deviceFound(QString name)
{
    if (name.trimmed().isEmpty())
        return;
    infoText = name + QStringLiteral(" found");
    emit infoChanged(infoText);
}

void homeform::deviceConnected()
{
    tiles.clear();
    bluetoothdevice *dev = bluetoothManager->device();
    const bluetoothdevice::DeviceType type = dev ? dev->deviceType() : bluetoothdevice::None;
    // What a runner or a rider looks at first, then the rest.
    if (type == bluetoothdevice::Treadmill)
        tiles = {speed, inclination, elapsed, odometer, pace, heart, watt, calories, elevation, fan};
    else if (type == bluetoothdevice::Bike)
        tiles = {speed, resistance, elapsed, odometer, watt, heart, cadence, calories, elevation, fan};

    engine->rootContext()->setContextProperty(QStringLiteral("appModel"), QVariant::fromValue(tiles));
    connectScreens();
}

void homeform::update()
{
    bluetoothdevice *dev = bluetoothManager->device();
    QSettings settings;
    const bool miles = settings.value(QLatin1String(milesKey), false).toBool();
    const double f = miles ? milesPerKm : 1.0;
    // A program chosen before the machine is found shows its rows already.
    showProgress(f);
    if (dev) {
        // The strap's name while its value is the one shown.
        const heartstrap *strap = bluetoothManager->strap();
        setCaptions(miles, strap && dev->carried().heart.strapInUse() ? strap->name() : QString());

        emit signalChanged(signal());

        speed->setValue(QString::number(dev->currentSpeed() * f, 'f', 2));
        heart->setValue(QString::number(dev->currentHeart()));
        odometer->setValue(QString::number(dev->odometer() * f, 'f', 2));
        calories->setValue(QString::number(dev->calories(), 'f', 0));
        fan->setValue(QString::number(dev->fanSpeed()));
        // The drivers count only the seconds in which the machine moves.
        elapsed->setValue(programprogress::clock(int(dev->elapsedSeconds)));

        double sampleInclination = 0;
        int8_t sampleResistance = 0;
        uint16_t w = 0;
        double paceSeconds = 0;
        if (dev->deviceType() == bluetoothdevice::Treadmill) {
            auto *t = static_cast<treadmill *>(dev);
            const QTime p = t->currentPace();
            paceSeconds = SessionLine::paceSeconds(t->currentSpeed());
            w = t->watts(75);
            if (!miles || !p.isValid() || t->currentSpeed() == 0) {
                pace->setValue(p.toString(QStringLiteral("m:ss")));
            } else {
                // Minutes a mile: the km's seconds over the miles in a km.
                const int perMile = int(std::floor(paceSeconds / milesPerKm));
                pace->setValue(QTime(0, 0).addSecs(perMile).toString(QStringLiteral("m:ss")));
            }
            watt->setValue(QString::number(w, 'f', 0));
            inclination->setValue(QString::number(t->currentInclination(), 'f', 1));
            elevation->setValue(QString::number(t->elevationGain(), 'f', 1));
            sampleInclination = t->currentInclination();
        } else if (dev->deviceType() == bluetoothdevice::Bike) {
            auto *b = static_cast<bike *>(dev);
            sampleResistance = b->currentResistance();
            w = b->watts();
            watt->setValue(QString::number(double(w), 'g', 6));
            resistance->setValue(QString::number(double(sampleResistance), 'g', 6));
            cadence->setValue(QString::number(b->currentCadence()));
        }

        const programprogress progress = programprogress::of(activeProgram);
        SessionLine sample(dev->currentSpeed(), sampleInclination, dev->odometer(), w, sampleResistance,
                           dev->currentHeart(), paceSeconds, QDateTime::currentMSecsSinceEpoch());
        sample.targetSpeed = progress.targetSpeed();
        sample.targetInclination = progress.targetInclination();
        sessionLines.append(sample);
    } else {
        searchBlink = !searchBlink;
    }

    emit changeOfdevice();
    emit changeOfzwift();
}

void homeform::setCaptions(bool miles, const QString &strapName)
{
    if (miles != captionsInMiles) {
        captionsInMiles = miles;
        const QString unit = miles ? QStringLiteral("mi") : QStringLiteral("km");
        speed->setName(QStringLiteral("Speed (") + unit + QStringLiteral("/h)"));
        odometer->setName(QStringLiteral("Distance (") + unit + QStringLiteral(")"));
        pace->setName(QStringLiteral("Pace (min/") + unit + QStringLiteral(")"));
    }
    if (strapName != captionStrap || heart->name().isEmpty()) {
        captionStrap = strapName;
        heart->setName(strapName.isEmpty() ? QStringLiteral("Heart (bpm)")
                                           : QStringLiteral("Heart (bpm), ") + strapName);
    }
}

void homeform::showProgress(double factor)
{
    const programprogress p = programprogress::of(activeProgram);
    QString texts[5];
    if (p.loaded) {
        texts[0] = p.ended ? QStringLiteral("done")
                           : QString::number(p.row) + QStringLiteral(" of ") + QString::number(p.rows);
        texts[1] = programprogress::clock(p.rowLeft);
        texts[2] = programprogress::clock(p.programLeft);
        texts[3] = p.hasNext ? programprogress::targets(p.next, factor) : QString();
        if (p.distanceLeftKm >= 0)
            texts[4] = QString::number(p.distanceLeftKm * factor, 'f', 2) +
                       (factor == 1.0 ? QStringLiteral(" km") : QStringLiteral(" mi"));
    }
    bool changed = false;
    for (int i = 0; i < 5; ++i) {
        changed = changed || texts[i] != progressTexts[i];
        progressTexts[i] = texts[i];
    }
    if (changed)
        emit programProgressChanged();
}

bool homeform::getDevice()
{
    bluetoothdevice *dev = bluetoothManager->device();
    if (dev)
        return dev->connected();
    return searchBlink;
}

bool homeform::getZwift()
{
    bluetoothdevice *dev = bluetoothManager->device();
    if (!dev)
        return false;
    QObject *virtualDevice = dev->VirtualDevice();
    if (!virtualDevice)
        return false;
    if (dev->deviceType() == bluetoothdevice::Treadmill) {
        auto *v = qobject_cast<virtualtreadmill *>(virtualDevice);
        return v && v->connected();
    }
    if (dev->deviceType() == bluetoothdevice::Bike) {
        auto *v = qobject_cast<virtualbike *>(virtualDevice);
        return v && v->connected();
    }
    return false;
}

int homeform::applications()
{
    if (!getZwift())
        return 0;
    auto *v = qobject_cast<relaydevice *>(bluetoothManager->device()->VirtualDevice());
    return v ? v->centralCount() : 0;
}

QString homeform::signal()
{
    bluetoothdevice *dev = bluetoothManager ? bluetoothManager->device() : nullptr;
    if (!dev)
        return QStringLiteral("icons/icons/signal-1.png");
    const qint16 rssi = dev->deviceInfo.rssi();
    if (rssi > -40)
        return QStringLiteral("icons/icons/signal-3.png");
    if (rssi > -60)
        return QStringLiteral("icons/icons/signal-2.png");
    return QStringLiteral("icons/icons/signal-1.png");
}

void homeform::Plus(QString name)
{
    step(name, 1);
}

void homeform::Minus(QString name)
{
    step(name, -1);
}

void homeform::step(const QString &name, int direction)
{
    // The user's limits are not applied here, only the ends of what the machines take: minus at a
    // standing belt or a level one asks for nothing below them.
    bluetoothdevice *dev = bluetoothManager->device();
    const bool isTreadmill = dev && dev->deviceType() == bluetoothdevice::Treadmill;
    const bool isBike = dev && dev->deviceType() == bluetoothdevice::Bike;
    if (name.contains(QLatin1String("speed"))) {
        if (isTreadmill) {
            auto *t = static_cast<treadmill *>(dev);
            t->changeSpeed(std::clamp(t->currentSpeed() + 0.5 * direction, 0.0, requestlimits::machineMaxSpeed));
        }
    } else if (name.contains(QLatin1String("inclination"))) {
        if (isTreadmill) {
            auto *t = static_cast<treadmill *>(dev);
            t->changeInclination(std::clamp(t->currentInclination() + 0.5 * direction, requestlimits::machineMinIncline,
                                            requestlimits::machineMaxIncline));
        }
    } else if (name.contains(QLatin1String("resistance"))) {
        if (isBike) {
            auto *b = static_cast<bike *>(dev);
            b->changeResistance(
                static_cast<int8_t>(std::clamp(b->currentResistance() + direction, requestlimits::machineMinResistance,
                                               requestlimits::machineMaxResistance)));
        }
    } else if (name.contains(QLatin1String("fan"))) {
        if (dev)
            dev->changeFanSpeed(static_cast<uint8_t>(dev->fanSpeed() + direction));
    } else {
        qDebug() << name << "not handled";
    }
}

void homeform::Start()
{
    if (bluetoothdevice *dev = bluetoothManager->device())
        dev->start();
}

void homeform::Stop()
{
    if (bluetoothdevice *dev = bluetoothManager->device())
        dev->stop();
}

void homeform::trainprogram_open_clicked(QUrl fileName)
{
    const QString file = QQmlFile::urlToLocalFileOrQrc(fileName);
    qDebug() << "trainprogram_open_clicked" << fileName << file;
    if (file.isEmpty()) {
        setProgramStatus(QStringLiteral("Program not loaded: no file was chosen."));
        return;
    }
    const QString shortName = QFileInfo(file).fileName();
    if (!loader->start(file, bluetoothManager ? bluetoothManager->limits() : requestlimits())) {
        qDebug() << "trainprogram not loaded, unsupported file ending" << file;
        setProgramStatus(QStringLiteral("Program not loaded: ") + shortName +
                         QStringLiteral(" is neither a program (.xml) nor a GPX track (.gpx)."));
        return;
    }
    // The popup opens at once; it tells the outcome when the file has been read.
    setProgramStatus(QStringLiteral("Loading ") + shortName + QStringLiteral("..."));
}

void homeform::programLoaded(const programfile &file)
{
    const QString shortName = QFileInfo(file.filename).fileName();
    if (!file.error.isEmpty()) {
        // The program that runs stays.
        qDebug().noquote() << "trainprogram not loaded:" << file.filename + QStringLiteral(":") << file.error;
        setProgramStatus(QStringLiteral("Program not loaded: ") + shortName + QStringLiteral(": ") + file.error +
                         QStringLiteral("."));
        return;
    }
    trainprogram *replaced = activeProgram;
    activeProgram = new trainprogram(file.rows, bluetoothManager);
    delete replaced;
    trainProgramSignals();
    if (activeProgram->rows.isEmpty()) {
        setProgramStatus(QStringLiteral("No rows could be read from ") + shortName +
                         QStringLiteral(": the program is now empty."));
        return;
    }
    const QString held = file.summary();
    setProgramStatus(QStringLiteral("Program has been loaded correctly. Press start to begin!") +
                     (held.isEmpty() ? QString() : QStringLiteral(" ") + held + QStringLiteral(".")));
}

void homeform::exportWorkout()
{
    workoutrecorder *recorder = bluetoothManager ? bluetoothManager->recorder() : nullptr;
    if (!recorder)
        setProgramStatus(QStringLiteral("Workouts are not recorded (-no-workouts)"));
    else if (recorder->exportNow())
        setProgramStatus(QStringLiteral("Saved as ") + recorder->lastWritten() + QStringLiteral(".fit and .tcx"));
    else if (recorder->recording() && !recorder->current().samples.isEmpty())
        setProgramStatus(QStringLiteral("Not saved: ") + recorder->lastFailure());
    else
        setProgramStatus(QStringLiteral("No workout yet: it starts when the machine moves"));
}

void homeform::setWorkoutFailure(const QString &text)
{
    workoutFailureText = text;
    emit workoutFailureChanged(workoutFailureText);
}

void homeform::dismissWorkoutFailure()
{
    setWorkoutFailure(QString());
}

void homeform::setProgramStatus(const QString &text)
{
    programStatusText = text;
    emit programStatusChanged(programStatusText);
}

void homeform::trainProgramSignals()
{
    if (activeProgram)
        activeProgram->trainProgramSignals();
}

QString homeform::stackState() const
{
    return bluetoothManager ? bluetoothManager->stateText() : QString();
}
