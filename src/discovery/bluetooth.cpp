#include "bluetooth.h"

#include "bluetoothdevice.h"
#include "devicescanner.h"
#include "echelonconnectsport.h"
#include "radio.h"
#include "toorxtreadmill.h"
#include "trxappgateusbtreadmill.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QLoggingCategory>

#include <cstdio>
#include <unistd.h>

namespace {
bluetooth::driverfactory driverFactoryOverride;

[[maybe_unused]] bool hasSignal(QObject *o, const char *signature)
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
    : SignalHandler(SIG_INT | SIG_TERM | SIG_CLOSE), nameFilter(deviceName), testResistance(testResistance),
      noWriteResistance(noWriteResistance), noHeartService(noHeartService), noConsole(noConsole), logs(logs),
      pollDeviceTime(pollDeviceTime), bikeResistanceOffset(bikeResistanceOffset),
      bikeResistanceGain(bikeResistanceGain)
{
    QLoggingCategory::setFilterRules(QStringLiteral("qt.bluetooth* = true"));
    registerRadioMetaTypes();

    if (radio::current()->localAdapters().isEmpty()) {
        debug(QStringLiteral("no bluetooth dongle found!"));
        return;
    }

    discoveryAgent = radio::current()->createScanner(this);
    connect(discoveryAgent, &devicescanner::deviceDiscovered, this, &bluetooth::deviceDiscovered);
    connect(discoveryAgent, &devicescanner::canceled, this, &bluetooth::canceled);
    discoveryAgent->start();
}

bluetooth::~bluetooth()
{
    for (devicefamily f : {devicefamily::DomyosTreadmill, devicefamily::DomyosBike, devicefamily::ToorxTreadmill,
                           devicefamily::TrxAppGateUsbTreadmill, devicefamily::EchelonConnectSport}) {
        delete slotFor(f);
        slotFor(f) = nullptr;
    }
}

void bluetooth::setDriverFactory(driverfactory factory)
{
    driverFactoryOverride = std::move(factory);
}

bluetoothdevice *&bluetooth::slotFor(devicefamily family)
{
    switch (family) {
    case devicefamily::DomyosBike:
        return domyosBike;
    case devicefamily::DomyosTreadmill:
        return domyosTreadmill;
    case devicefamily::EchelonConnectSport:
        return echelonConnectSport;
    case devicefamily::ToorxTreadmill:
        return toorxTreadmill;
    case devicefamily::TrxAppGateUsbTreadmill:
    case devicefamily::None:
        break;
    }
    return trxAppGateUsbTreadmill;
}

bluetoothdevice *bluetooth::device()
{
    if (domyosTreadmill)
        return domyosTreadmill;
    if (domyosBike)
        return domyosBike;
    if (toorxTreadmill)
        return toorxTreadmill;
    if (trxAppGateUsbTreadmill)
        return trxAppGateUsbTreadmill;
    return echelonConnectSport;
}

bluetoothdevice *bluetooth::createDriver(devicefamily family)
{
    if (driverFactoryOverride)
        return driverFactoryOverride(family, *this);
    switch (family) {
    case devicefamily::EchelonConnectSport:
        return new echelonconnectsport(noWriteResistance, noHeartService);
    case devicefamily::ToorxTreadmill:
        return new toorxtreadmill();
    case devicefamily::TrxAppGateUsbTreadmill:
        return new trxappgateusbtreadmill();
    case devicefamily::None:
    default:
        break;
    }
    return nullptr;
}

void bluetooth::deviceDiscovered(const QBluetoothDeviceInfo &info)
{
    emit deviceFound(info.name());
    debug(QStringLiteral("Found new device: ") + info.name() + QStringLiteral(" (") + info.address().toString() +
          QStringLiteral(")") + QStringLiteral(" ") + QString::number(info.majorDeviceClass()) +
          QStringLiteral(":") + QString::number(info.minorDeviceClass()));

    const devicefamily family = familyForName(info.name(), nameFilter);
    if (family == devicefamily::None || device())
        return;

    bluetoothdevice *driver = createDriver(family);
    if (!driver) {
        debug(QStringLiteral("no driver for ") + familyName(family) + QStringLiteral(" in this build"));
        return;
    }

    discoveryAgent->stop();
    slotFor(family) = driver;
    const bool domyos = family == devicefamily::DomyosBike || family == devicefamily::DomyosTreadmill;
    emit deviceConnected();
    connect(driver, &bluetoothdevice::disconnected, this, &bluetooth::restart);
    connect(driver, &bluetoothdevice::debug, this, &bluetooth::debug);
    driver->deviceDiscovered(info);
    if (domyos && hasSlot(driver, "searchingStop()")) {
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

void bluetooth::restart()
{
    // Runs inside the driver's own disconnected(), so the deletion waits for the event loop.
    for (devicefamily f : {devicefamily::DomyosTreadmill, devicefamily::DomyosBike, devicefamily::ToorxTreadmill,
                           devicefamily::TrxAppGateUsbTreadmill, devicefamily::EchelonConnectSport}) {
        bluetoothdevice *&slot = slotFor(f);
        if (slot) {
            disconnect(slot, &bluetoothdevice::disconnected, this, &bluetooth::restart);
            slot->deleteLater();
            slot = nullptr;
        }
    }
    if (discoveryAgent)
        discoveryAgent->start();
}

void bluetooth::debug(QString string)
{
    const QString line = QDateTime::currentDateTime().toString() + QStringLiteral(" ") +
                         QString::number(QDateTime::currentMSecsSinceEpoch()) + QStringLiteral(" ") + string;
    if (logs)
        qDebug() << line;
}

bool bluetooth::handleSignal(int signal)
{
    if (signal == SIG_INT) {
        debug(QStringLiteral("SIGINT"));
        QFile::remove(QStringLiteral("status.xml"));
        fflush(nullptr);
        // At once: no destructor of a half-connected stack gets a chance to hang or crash.
        _exit(0);
    }
    return false;
}
