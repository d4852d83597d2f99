#include "bluetooth.h"

#include "bluetoothdevice.h"
#include "devicescanner.h"
#include "domyostreadmill.h"
#include "families.h"
#include "ftmsprobe.h"
#include "heartstrap.h"
#include "radio.h"
#include "stackwatch.h"
#include "statefile.h"
#include "workoutrecorder.h"

#include <QDateTime>
#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace {
bool hasSignal(QObject *o, const char *signature)
{
    return o->metaObject()->indexOfSignal(QMetaObject::normalizedSignature(signature)) >= 0;
}

bool hasSlot(QObject *o, const char *signature)
{
    return o->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(signature)) >= 0;
}
} // namespace

bluetooth::bluetooth(bool logs, QString deviceName, bool noWriteResistance, bool noHeartService,
                     unsigned int pollDeviceTime, bool noConsole, bool testResistance,
                     unsigned char bikeResistanceOffset, unsigned char bikeResistanceGain)
    : SignalHandler(SIG_INT | SIG_TERM | SIG_CLOSE | SIG_HUP | SIG_USR1 | SIG_USR2 | SIG_PIPE), nameFilter(deviceName),
      testResistance(testResistance), noWriteResistance(noWriteResistance), noHeartService(noHeartService),
      noConsole(noConsole), logs(logs), pollDeviceTime(pollDeviceTime), bikeResistanceOffset(bikeResistanceOffset),
      bikeResistanceGain(bikeResistanceGain)
{
    QLoggingCategory::setFilterRules(QStringLiteral("qt.bluetooth* = true"));
    registerRadioMetaTypes();

    if (radio::current()->localAdapters().isEmpty())
        debug(QStringLiteral("no bluetooth dongle found!"));

    rescan.setSingleShot(true);
    connect(&rescan, &QTimer::timeout, this, &bluetooth::startScan);
    sensorGrace.setSingleShot(true);
    connect(&sensorGrace, &QTimer::timeout, this, &bluetooth::takeHeldSensor);
    linkCheck.setInterval(500);
    connect(&linkCheck, &QTimer::timeout, this, [this] {
        if (current && current->connected()) {
            linkCheck.stop();
            setState(Connected);
        }
    });
    stack = radio::current()->createStackWatch(this);
    connect(stack, &stackwatch::changed, this, &bluetooth::stackMoved);
    QTimer::singleShot(0, this, [this] {
        stateTold = true;
        debug(QStringLiteral("status: ") + stateText());
    });
    stackMoved();
}

QString bluetooth::stateText(bridgestate s)
{
    switch (s) {
    case AdapterMissing:
        return QStringLiteral("waiting for a Bluetooth adapter");
    case AdapterOff:
        return QStringLiteral("Bluetooth adapter off");
    case StackRestarting:
        return QStringLiteral("Bluetooth stack restarting");
    case Searching:
        return QStringLiteral("searching for the machine");
    case Connected:
        return QStringLiteral("connected to the machine");
    }
    return QString();
}

void bluetooth::setState(bridgestate s)
{
    if (s == bridgeState)
        return;
    bridgeState = s;
    if (stateTold)
        debug(QStringLiteral("status: ") + stateText());
    emit stateChanged(s);
}

void bluetooth::makeScanner()
{
    discoveryAgent = radio::current()->createScanner(this);
    listenToScanner();
}

void bluetooth::listenToScanner()
{
    connect(discoveryAgent, &devicescanner::deviceDiscovered, this, &bluetooth::deviceDiscovered);
    connect(discoveryAgent, &devicescanner::canceled, this, &bluetooth::canceled);
    connect(discoveryAgent, &devicescanner::finished, this, &bluetooth::scanFinished);
    connect(discoveryAgent, &devicescanner::error, this, &bluetooth::scanError);
}

void bluetooth::stackMoved()
{
    const stackwatch::state now = stack->current();
    if (now != stackwatch::Ready) {
        rescan.stop();
        // A stack that ends takes its links along without telling the central: the driver goes
        // now, and so do a look at a machine's kind and a sensor held back for one. The scanner
        // of a bluetoothd that ended is made again for the next one.
        dropDriver();
        sensorGrace.stop();
        heldSensor = QBluetoothDeviceInfo();
        if (probe) {
            disconnect(probe, nullptr, this, nullptr);
            probe->deleteLater();
            probe = nullptr;
        }
        if (discoveryAgent) {
            disconnect(discoveryAgent, nullptr, this, nullptr);
            discoveryAgent->stop();
            if (now == stackwatch::Restarting) {
                discoveryAgent->deleteLater();
                discoveryAgent = nullptr;
            }
        }
        setState(now == stackwatch::AdapterMissing ? AdapterMissing
                 : now == stackwatch::AdapterOff   ? AdapterOff
                                                   : StackRestarting);
        return;
    }
    if (!discoveryAgent) {
        makeScanner();
    } else if (bridgeState != Searching && bridgeState != Connected) {
        // The scanner's signals were taken off while the stack was away.
        disconnect(discoveryAgent, nullptr, this, nullptr);
        listenToScanner();
    }
    if (current)
        return;
    setState(Searching);
    scanSpacing.reset();
    connectSpacing.reset();
    startScan();
}

void bluetooth::dropDriver()
{
    linkCheck.stop();
    if (!current)
        return;
    disconnect(current, &bluetoothdevice::disconnected, this, &bluetooth::restart);
    current->deleteLater();
    current = nullptr;
}

bluetooth::~bluetooth()
{
    // Written while this manager can still log it; the recorder goes after.
    if (workouts) {
        workouts->finish();
        disconnect(workouts.get(), nullptr, this, nullptr);
    }
    // Before the session whose heart source it feeds.
    delete strapFinder;
    strapFinder = nullptr;
    delete current;
    current = nullptr;
}

void bluetooth::setDriverFactory(driverfactory factory)
{
    driverFactoryOverride = std::move(factory);
}

void bluetooth::setOptions(const bridgeoptions &o)
{
    carriedSession.options = o;
}

void bluetooth::setEnding(std::function<void()> lastWords)
{
    ending = std::move(lastWords);
}

void bluetooth::setScanSpacing(int firstMs, int maxMs)
{
    scanSpacing = retryspacing(firstMs, maxMs);
    connectSpacing = retryspacing(firstMs, maxMs);
    spacingFirstMs = firstMs;
    spacingMaxMs = maxMs;
    if (strapFinder)
        strapFinder->setScanSpacing(firstMs, maxMs);
}

void bluetooth::followHeartStrap(const QString &name)
{
    if (name.isEmpty() || strapFinder)
        return;
    debug(QStringLiteral("heart strap: looking for ") + name);
    connect(&carriedSession.heart, &heartsource::debug, this, &bluetooth::debug);
    strapFinder = new heartstrap(
        name, &carriedSession.heart, [this] { return current ? current->deviceInfo.address() : QBluetoothAddress(); },
        this);
    strapFinder->setScanSpacing(spacingFirstMs, spacingMaxMs);
    connect(strapFinder, &heartstrap::debug, this, &bluetooth::debug);
}

void bluetooth::recordWorkouts(const QString &folder, const QString &version)
{
    if (!workouts)
        workouts = std::make_unique<workoutrecorder>(folder, version);
    workoutrecorder *recorder = workouts.get();
    connect(recorder, &workoutrecorder::debug, this, &bluetooth::debug);
    connect(recorder, &workoutrecorder::failed, this, [this](const QString &text) {
        if (logs)
            qWarning().noquote() << text;
        emit workoutFailed(text);
    });
    recorder->setPowerCorrection(options().power);
    recorder->finishJournals();
    recorder->follow(this);
}

bluetoothdevice *bluetooth::device()
{
    return current;
}

driveroptions bluetooth::driverOptions() const
{
    driveroptions o;
    o.noWriteResistance = noWriteResistance;
    o.noHeartService = noHeartService;
    o.testResistance = testResistance;
    o.noConsole = noConsole;
    o.pollDeviceTime = pollDeviceTime;
    o.bikeResistanceOffset = bikeResistanceOffset;
    o.bikeResistanceGain = bikeResistanceGain;
    return o;
}

bluetoothdevice *bluetooth::createDriver(devicefamily family)
{
    if (driverFactoryOverride)
        return driverFactoryOverride(family, *this);
    const familyrow *row = familyRow(family);
    return row && row->createDriver ? row->createDriver(driverOptions()) : nullptr;
}

void bluetooth::deviceDiscovered(const QBluetoothDeviceInfo &info)
{
    emit deviceFound(info.name());
    debug(QStringLiteral("Found new device: ") + info.name() + QStringLiteral(" (") + info.address().toString() +
          QStringLiteral(")") + QStringLiteral(" ") + QString::number(info.majorDeviceClass()) + QStringLiteral(":") +
          QString::number(info.minorDeviceClass()));

    const devicefamily family = familyForDevice(info, nameFilter);
    const familyrow *row = familyRow(family);
    if (!row || device() || probe)
        return;
    if (row->service && !row->data) {
        if (heldSensor.isValid()) {
            debug(QStringLiteral("also in range: ") + info.name());
            return;
        }
        debug(QStringLiteral("sensor ") + info.name() + QStringLiteral(": a fitness machine in range wins over it"));
        heldSensor = info;
        heldFamily = family;
        sensorGrace.start(sensorGraceMs);
        return;
    }
    if (heldSensor.isValid()) {
        debug(QStringLiteral("also in range: ") + heldSensor.name());
        sensorGrace.stop();
        heldSensor = QBluetoothDeviceInfo();
    }
    if (row->data) {
        probeKind(info);
        return;
    }
    takeDevice(info, family);
}

void bluetooth::probeKind(const QBluetoothDeviceInfo &info)
{
    // A Fitness Machine's kind is in its service: a look inside before its driver is made.
    discoveryAgent->stop();
    rescan.stop();
    QList<quint16> kinds;
    for (const familyrow *r : ftmsRows())
        kinds << r->data;
    debug(QStringLiteral("fitness machine ") + info.name() + QStringLiteral(": looking for its kind"));
    probe = new ftmsprobe(info, kinds, this);
    connect(probe, &ftmsprobe::debug, this, &bluetooth::debug);
    connect(probe, &ftmsprobe::found, this, [this](quint16 data) {
        const QBluetoothDeviceInfo info = probe->device();
        probe->deleteLater();
        probe = nullptr;
        for (const familyrow *r : ftmsRows())
            if (r->data == data) {
                takeDevice(info, r->id);
                return;
            }
        debug(QStringLiteral("fitness machine ") + info.name() + QStringLiteral(" of no kind the bridge knows"));
        scanLater(connectSpacing.take());
    });
}

void bluetooth::takeHeldSensor()
{
    sensorGrace.stop();
    const QBluetoothDeviceInfo info = heldSensor;
    heldSensor = QBluetoothDeviceInfo();
    if (info.isValid() && !device() && !probe)
        takeDevice(info, heldFamily);
}

void bluetooth::takeDevice(const QBluetoothDeviceInfo &info, devicefamily family)
{
    const familyrow *row = familyRow(family);
    bluetoothdevice *driver = createDriver(family);
    if (!driver) {
        debug(QStringLiteral("no driver for ") + familyName(family) + QStringLiteral(" in this build"));
        return;
    }
    driver->setSession(&carriedSession);

    discoveryAgent->stop();
    rescan.stop();
    linkCheck.start();
    scanAttempt = 0;
    scanSpacing.reset();
    current = driver;
    if (row->has(familyrow::KeepsStateFile))
        stateFileRead();
    emit deviceConnected();
    connect(driver, &bluetoothdevice::disconnected, this, &bluetooth::restart);
    connect(driver, &bluetoothdevice::debug, this, &bluetooth::debug);
    if (row->has(familyrow::KeepsStateFile) && hasSignal(driver, "speedChanged(double)"))
        connect(driver, SIGNAL(speedChanged(double)), this, SLOT(speedChanged(double)));
    if (row->has(familyrow::KeepsStateFile) && hasSignal(driver, "inclinationChanged(double)"))
        connect(driver, SIGNAL(inclinationChanged(double)), this, SLOT(inclinationChanged(double)));
    driver->deviceDiscovered(info);
    if (row->has(familyrow::WaitsForScanStop) && hasSlot(driver, "searchingStop()")) {
        connect(this, SIGNAL(searchingStop()), driver, SLOT(searchingStop()));
        if (!discoveryAgent->isActive())
            emit searchingStop();
    }
}

void bluetooth::canceled()
{
    debug(QStringLiteral("BTLE scanning stops"));
    emit searchingStop();
}

void bluetooth::scanFinished()
{
    // The scan found no Fitness Machine beside the sensor.
    if (heldSensor.isValid()) {
        takeHeldSensor();
        return;
    }
    // Nothing matched: the machine may be switched on later or come back into range.
    if (!discoveryAgent || device() || discoveryAgent->isActive() || rescan.isActive() ||
        stack->current() != stackwatch::Ready)
        return;
    scanLater(scanSpacing.take());
}

void bluetooth::scanError(QBluetoothDeviceDiscoveryAgent::Error error)
{
    debug(QStringLiteral("BTLE scanning error ") + QString::number(int(error)) + QStringLiteral(" ") +
          discoveryAgent->errorString());
    // A scan that failed ends without a match as well; one still running reports its own end.
    scanFinished();
}

void bluetooth::scanLater(int pauseMs)
{
    pauseBeforeScan = pauseMs;
    rescan.start(pauseMs);
}

void bluetooth::startScan()
{
    if (!discoveryAgent || device() || probe || stack->current() != stackwatch::Ready)
        return;
    ++scanAttempt;
    QString line = QStringLiteral("BTLE scanning starts, attempt ") + QString::number(scanAttempt);
    if (pauseBeforeScan > 0)
        line += QStringLiteral(", after ") + QString::number(pauseBeforeScan) + QStringLiteral(" ms");
    pauseBeforeScan = 0;
    debug(line);
    discoveryAgent->start();
}

void bluetooth::restart()
{
    // Runs inside the driver's own disconnected(), so the deletion waits for the event loop.
    bool reached = true;
    if (current)
        reached = !current->failedToConnect();
    dropDriver();
    if (!discoveryAgent || stack->current() != stackwatch::Ready)
        return;
    setState(Searching);
    rescan.stop();
    if (!reached) {
        scanLater(connectSpacing.take());
        return;
    }
    // The machine was there a moment ago: look for it at once and start the pauses over.
    connectSpacing.reset();
    scanSpacing.reset();
    startScan();
}

void bluetooth::debug(QString string)
{
    if (!logs)
        return;
    // The local time's text changes once a second; making it asks the time zone each time (three
    // file system calls), for the dozens of lines a second a machine's polls bring.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = now / 1000;
    if (second != stampSecond || stampText.isEmpty()) {
        stampSecond = second;
        stampText = QDateTime::fromMSecsSinceEpoch(second * 1000).toString();
    }
    qDebug() << stampText + QStringLiteral(" ") + QString::number(now) + QStringLiteral(" ") + string;
}

bool bluetooth::handleSignal(int signal)
{
    workoutrecorder *recorder = workouts.get();
    switch (signal) {
    case SIG_INT:
    case SIG_HUP:
        // A closed terminal ends the bridge as Ctrl-C does.
        debug(signal == SIG_INT ? QStringLiteral("SIGINT") : QStringLiteral("SIGHUP"));
        QFile::remove(QStringLiteral("status.xml"));
        if (recorder)
            recorder->finish();
        radio::current()->endingNow();
        if (ending)
            ending();
        fflush(nullptr);
        // At once: no destructor of a half-connected stack gets a chance to hang or crash.
        _exit(0);
    case SIG_USR1:
        // The workout so far on disk, as a copy to look at while it goes on.
        debug(QStringLiteral("SIGUSR1: writing the workout so far"));
        if (!recorder || !recorder->exportNow())
            debug(QStringLiteral("SIGUSR1: no workout in progress"));
        return true;
    case SIG_USR2:
        debug(QStringLiteral("SIGUSR2 ignored"));
        return false;
    case SIG_TERM:
        debug(QStringLiteral("SIGTERM ignored: the bridge ends on SIGINT or SIGHUP"));
        return false;
    default:
        return false;
    }
}

void bluetooth::speedChanged(double)
{
    stateFileUpdate();
}

void bluetooth::inclinationChanged(double)
{
    stateFileUpdate();
}

void bluetooth::stateFileRead()
{
    if (!device())
        return;
    QFile file(QStringLiteral("status.xml"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        debug(QStringLiteral("Open status.xml for writing failed"));
        return;
    }
    if (!QFileInfo(file).isFile()) {
        qWarning().noquote() << "status.xml is not a plain file, not read";
        return;
    }
    // One byte past the limit is enough to tell that the file is too large.
    const statefile::reading r = statefile::parse(file.read(statefile::maxBytes + 1), carriedSession.options.limits);
    file.close();
    for (const QString &w : r.warnings)
        qWarning().noquote() << w;
    auto *driver = qobject_cast<domyostreadmill *>(device());
    if (!driver)
        return;
    // The pair is only what a start resumes at: reading it never starts the belt.
    for (const statefile::pair &p : r.pairs) {
        if (p.hasSpeed)
            driver->setLastSpeed(p.speed);
        if (p.hasInclination)
            driver->setLastInclination(p.inclination);
    }
}

void bluetooth::stateFileUpdate()
{
    auto *driver = qobject_cast<treadmill *>(device());
    if (!driver || driver->deviceType() != bluetoothdevice::Treadmill)
        return;
    // Written next to the old file and renamed over it: a crash in the middle never leaves a
    // truncated file behind.
    QSaveFile file(QStringLiteral("status.xml"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        debug(QStringLiteral("Open status.xml for writing failed"));
        return;
    }
    QDomDocument doc;
    QDomElement root = doc.createElement(QStringLiteral("Gym"));
    doc.appendChild(root);
    QDomElement element = doc.createElement(QStringLiteral("Treadmill"));
    element.setAttribute(QStringLiteral("Speed"), QString::number(driver->currentSpeed(), 'f', 1));
    element.setAttribute(QStringLiteral("Incline"), QString::number(driver->currentInclination(), 'f', 1));
    root.appendChild(element);
    root.setAttribute(QStringLiteral("Updated"), QDateTime::currentDateTime().toString());
    QTextStream out(&file);
    out.setCodec("UTF-8");
    doc.save(out, 1);
    out.flush();
    if (!file.commit())
        debug(QStringLiteral("Write status.xml failed"));
}
