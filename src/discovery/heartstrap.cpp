#include "heartstrap.h"

#include "devicescanner.h"
#include "families.h"
#include "heartsource.h"
#include "radio.h"
#include "straplink.h"

#include <QBluetoothUuid>

heartstrap::heartstrap(const QString &wanted, heartsource *source, machineaddress machine, QObject *parent)
    : QObject(parent), wanted(wanted), source(source), machine(std::move(machine))
{
    scanner = radio::current()->createScanner(this);
    connect(scanner, &devicescanner::deviceDiscovered, this, &heartstrap::discovered);
    connect(scanner, &devicescanner::finished, this, &heartstrap::scanEnded);
    connect(scanner, &devicescanner::error, this, [this](QBluetoothDeviceDiscoveryAgent::Error error) {
        emit debug(QStringLiteral("heart strap scanning error ") + QString::number(int(error)) + QStringLiteral(" ") +
                   scanner->errorString());
        scanEnded();
    });
    rescan.setSingleShot(true);
    connect(&rescan, &QTimer::timeout, this, &heartstrap::startScan);
    // From the event loop, once the creator has connected the log.
    QTimer::singleShot(0, this, &heartstrap::startScan);
}

heartstrap::~heartstrap() = default;

bool heartstrap::matches(const QString &wanted, const QBluetoothDeviceInfo &info, const QBluetoothAddress &machine)
{
    const QString name = info.name();
    // A machine is never taken for the strap, even one not connected yet: two links to it would
    // fight over it.
    if (name.startsWith(QStringLiteral("PaceRelay")) || familyForName(name, QString()) != devicefamily::None)
        return false;
    if (!machine.isNull() && info.address() == machine)
        return false;
    if (wanted == QLatin1String("any"))
        return info.serviceUuids().contains(QBluetoothUuid(QBluetoothUuid::HeartRate));
    const QBluetoothAddress address(wanted);
    if (!address.isNull())
        return info.address() == address;
    return !wanted.isEmpty() && name.startsWith(wanted, Qt::CaseInsensitive);
}

void heartstrap::setScanSpacing(int firstMs, int maxMs)
{
    scanSpacing = retryspacing(firstMs, maxMs);
    connectSpacing = retryspacing(firstMs, maxMs);
}

QString heartstrap::name() const
{
    return link ? link->strap().name() : QString();
}

bool heartstrap::linked() const
{
    return !link.isNull();
}

bool heartstrap::subscribed() const
{
    return link && link->subscribed();
}

void heartstrap::startScan()
{
    if (link)
        return;
    ++scanAttempt;
    QString line = QStringLiteral("heart strap scanning starts, attempt ") + QString::number(scanAttempt);
    if (pauseBeforeScan > 0)
        line += QStringLiteral(", after ") + QString::number(pauseBeforeScan) + QStringLiteral(" ms");
    pauseBeforeScan = 0;
    emit debug(line);
    scanner->start();
}

void heartstrap::scanLater(int pauseMs)
{
    pauseBeforeScan = pauseMs;
    rescan.start(pauseMs);
}

void heartstrap::scanEnded()
{
    if (link || scanner->isActive() || rescan.isActive())
        return;
    scanLater(scanSpacing.take());
}

void heartstrap::discovered(const QBluetoothDeviceInfo &info)
{
    if (link || !matches(wanted, info, machine ? machine() : QBluetoothAddress()))
        return;
    emit debug(QStringLiteral("heart strap found: ") + info.name() + QStringLiteral(" (") + info.address().toString() +
               QStringLiteral(")"));
    scanner->stop();
    rescan.stop();
    scanAttempt = 0;
    scanSpacing.reset();
    link = new straplink(info, this);
    connect(link, &straplink::debug, this, &heartstrap::debug);
    connect(link, &straplink::measured, source, &heartsource::strapMeasured);
    connect(link, &straplink::lost, this, &heartstrap::linkLost);
    link->open();
}

void heartstrap::linkLost(bool reached)
{
    // Inside the link's own signal: it goes once the event loop is back.
    if (link) {
        link->disconnect(this);
        link->disconnect(source);
        link->deleteLater();
        link = nullptr;
    }
    rescan.stop();
    if (!reached) {
        scanLater(connectSpacing.take());
        return;
    }
    emit debug(QStringLiteral("heart strap lost, looking for it again"));
    connectSpacing.reset();
    scanSpacing.reset();
    startScan();
}
