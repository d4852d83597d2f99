#include "pacerelay.h"

#include "fitnessprofile.h"
#include "lelocalservice.h"
#include "leperipheral.h"
#include "radio.h"
#include "relayprofile.h"

#include <QMetaEnum>

namespace {
bool live(const lelocalservice *s)
{
    return s && s->state() == QLowEnergyService::LocalService;
}
} // namespace

pacerelay::pacerelay(QObject *parent, const bridgeoptions &options)
    : QObject(parent), centralsServed(options.maxCentrals), allowed(options.allowed)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &pacerelay::retryAdvertising);

    // Parentless and never deleted: Qt 5 crashes destroying a peripheral whose advertising failed.
    leController = radio::current()->createPeripheral(nullptr);
    // Before anything can fail: a stack may report an advertising failure from inside the call.
    connect(leController, QOverload<QLowEnergyController::Error>::of(&leperipheral::error), this,
            &pacerelay::controllerError);
    connect(leController, &leperipheral::disconnected, this, &pacerelay::centralLeft);
    connect(leController, &leperipheral::connected, this, [this] {
        spacing.reset();
        retryTimer.stop();
    });
    leController->setMaxCentrals(centralsServed);
    connect(leController, &leperipheral::centralConnected, this, &pacerelay::centralCame);
    connect(leController, &leperipheral::centralDisconnected, this, &pacerelay::centralWent);

    connect(&publishTimer, &QTimer::timeout, this, &pacerelay::tick);
    publishTimer.start(1000);
}

pacerelay::~pacerelay() = default;

void pacerelay::setProfiles(const wording &w, const QList<relayprofile *> &profiles)
{
    ++holding;
    emit profilesReplaced();
    for (const unit &u : qAsConst(units)) {
        if (u.service) {
            u.service->disconnect(this);
            u.service->deleteLater();
        }
        if (u.profile)
            u.profile->deleteLater();
    }
    units.clear();
    words = w;
    if (leController)
        leController->setMaxCentrals(centralsServed);
    QList<QBluetoothUuid> advertised;
    quint16 machineType = 0;
    for (relayprofile *p : profiles) {
        p->setParent(this);
        units << unit{p, nullptr};
        for (const QBluetoothUuid &id : p->advertised())
            if (!advertised.contains(id))
                advertised << id;
        machineType |= p->machineType();
    }
    advertisingData = machineType
                          ? fitnessprofile::fullAdvertising(advertised, fitnessprofile::machinetype(machineType))
                          : fitnessprofile::advertising(advertised);

    if (leController) {
        const QLowEnergyController::ControllerState state = leController->state();
        if (state == QLowEnergyController::ConnectedState) {
            // The stack forgets the services with the central; centralLeft() adds the new ones.
            leController->disconnectFromDevice();
        } else {
            // Qt's peripheral takes services only while neither advertising nor connected.
            if (state == QLowEnergyController::AdvertisingState)
                leController->stopAdvertising();
            addServices(false);
            advertiseOrRetry();
        }
    }

    if (--holding == 0 && !heldLines.isEmpty())
        QTimer::singleShot(0, this, &pacerelay::flushLines);
}

bool pacerelay::connected() const
{
    return leController && leController->state() == QLowEnergyController::ConnectedState;
}

int pacerelay::centralCount() const
{
    return connected() ? leController->centrals().size() : 0;
}

leperipheral *pacerelay::peripheral() const
{
    return leController;
}

void pacerelay::log(const QString &line)
{
    if (line.isEmpty())
        return;
    // Which application asked, once there is more than one to tell apart.
    const QString text = !currentWriter.isNull() && centralCount() >= 2
                             ? line + QStringLiteral(" (central ") + currentWriter.toString() + QStringLiteral(")")
                             : line;
    // Behind lines still held, so that the order stays.
    if (holding > 0 || !heldLines.isEmpty())
        heldLines << text;
    else
        emit debug(text);
}

void pacerelay::flushLines()
{
    const QStringList lines = heldLines;
    heldLines.clear();
    for (const QString &line : lines)
        emit debug(line);
}

lelocalservice *pacerelay::serviceOf(const relayprofile *profile) const
{
    lelocalservice *service = nullptr;
    for (const unit &u : qAsConst(units))
        if (u.profile == profile)
            service = u.service;
    return service;
}

bool pacerelay::sendTo(const QBluetoothAddress &central, const relayprofile *profile, quint16 characteristic,
                       const QByteArray &value)
{
    lelocalservice *service = serviceOf(profile);
    if (!connected() || !service || !leController->centrals().contains(central))
        return false;
    const gattcharacteristic c = service->characteristic(fitnessprofile::uuid(fitnessprofile::uuid16(characteristic)));
    if (!c.isValid())
        return true;
    if (words.logWrites)
        log(words.name + QStringLiteral("::writeCharacteristic ") + service->serviceName() + QStringLiteral(" ") +
            c.name() + QStringLiteral(" ") + QString::fromLatin1(value.toHex(' ')));
    try {
        service->writeCharacteristicTo(central, c.uuid(), value);
    } catch (...) {
        log(words.writeFailed);
    }
    return true;
}

bool pacerelay::reply(const relayprofile *profile, quint16 characteristic, const QByteArray &value)
{
    if (!currentWriter.isNull() && centralCount() >= 2)
        return sendTo(currentWriter, profile, characteristic, value);
    return send(profile, characteristic, value);
}

void pacerelay::sendToOthers(const QBluetoothAddress &central, const relayprofile *profile, quint16 characteristic,
                             const QByteArray &value)
{
    if (!connected())
        return;
    const QList<QBluetoothAddress> centrals = leController->centrals();
    const lelocalservice *service = serviceOf(profile);
    if (service && !service->reachesOneCentral()) {
        // The stack notifies every subscriber at once: once is enough, and the one left out
        // hears it too.
        if (centrals.size() > (centrals.contains(central) ? 1 : 0))
            send(profile, characteristic, value);
        return;
    }
    for (const QBluetoothAddress &other : centrals)
        if (other != central)
            sendTo(other, profile, characteristic, value);
}

bool pacerelay::send(const relayprofile *profile, quint16 characteristic, const QByteArray &value)
{
    lelocalservice *service = serviceOf(profile);
    if (!connected() || !service) {
        log(words.idle);
        return false;
    }
    const gattcharacteristic c = service->characteristic(fitnessprofile::uuid(fitnessprofile::uuid16(characteristic)));
    if (c.isValid())
        writeCharacteristic(service, c, value);
    return true;
}

void pacerelay::writeCharacteristic(lelocalservice *service, const gattcharacteristic &characteristic,
                                    const QByteArray &value)
{
    if (words.logWrites)
        log(words.name + QStringLiteral("::writeCharacteristic ") + service->serviceName() + QStringLiteral(" ") +
            characteristic.name() + QStringLiteral(" ") + QString::fromLatin1(value.toHex(' ')));
    try {
        service->writeCharacteristic(characteristic.uuid(), value);
    } catch (...) {
        log(words.writeFailed);
    }
}

void pacerelay::tick()
{
    if (!connected()) {
        log(words.idle);
        return;
    }
    log(words.busy);
    for (const unit &u : qAsConst(units))
        if (u.profile && !u.profile->publish(*this))
            return;
}

void pacerelay::addServices(bool onlyDead)
{
    if (!leController)
        return;
    for (unit &u : units) {
        // Services the stack still holds stay; adding them again would publish them twice.
        if (!u.profile || (onlyDead && live(u.service)))
            continue;
        // The wrapper of an earlier connection is dead (the stack forgot it when the central left).
        if (u.service)
            u.service->deleteLater();
        u.service = leController->addService(u.profile->service(), this);
        if (!u.service)
            continue;
        const QPointer<relayprofile> profile = u.profile;
        connect(
            u.service, &lelocalservice::centralWrote, this,
            [this, profile](const QBluetoothAddress &central, const gattcharacteristic &c, const QByteArray &value) {
                if (!profile)
                    return;
                const QBluetoothAddress before = currentWriter;
                currentWriter = central.isNull() && leController ? leController->remoteAddress() : central;
                profile->written(*this, c, value);
                currentWriter = before;
            });
    }
}

void pacerelay::advertiseOrRetry()
{
    if (!leController || units.isEmpty())
        return;
    // Advertised over a database without one of its services, PaceRelay would bring centrals to
    // nothing.
    for (const unit &u : qAsConst(units)) {
        if (!u.service) {
            scheduleRetry();
            return;
        }
    }
    leController->startAdvertising(fitnessprofile::advertisingParameters(), advertisingData,
                                   fitnessprofile::scanResponse(advertisingData));
}

void pacerelay::centralCame(const QBluetoothAddress &central)
{
    const int count = centralCount();
    if (count >= 2)
        log(words.name + QStringLiteral(" central ") + central.toString() + QStringLiteral(" connected, ") +
            QString::number(count) + QStringLiteral(" connected"));
    emit centralsChanged(count);
}

void pacerelay::centralWent(const QBluetoothAddress &central)
{
    const int count = centralCount();
    emit centralsChanged(count);
    // The last one's departure is centralLeft(), as it always was.
    if (count == 0)
        return;
    log(words.name + QStringLiteral(" central ") + central.toString() + QStringLiteral(" left, ") +
        QString::number(count) + QStringLiteral(" connected"));
    for (const unit &u : qAsConst(units))
        if (u.profile)
            u.profile->centralDeparted(*this, central);
}

void pacerelay::centralLeft()
{
    log(words.reconnected);
    for (const unit &u : qAsConst(units))
        if (u.profile)
            u.profile->centralLeft();
    // Only what the stack forgot: a service it kept stays at its handles for the next central.
    addServices(true);
    advertiseOrRetry();
}

void pacerelay::controllerError(QLowEnergyController::Error newError)
{
    log(words.name + QStringLiteral("::controller:ERROR ") +
        QString::fromLatin1(QMetaEnum::fromType<QLowEnergyController::Error>().valueToKey(newError)));
    // The central went away, which disconnected() already handles.
    if (newError == QLowEnergyController::RemoteHostClosedError)
        return;
    scheduleRetry();
}

void pacerelay::scheduleRetry()
{
    // Never at once, and one pending attempt at a time: the advertising may fail the same way, and a
    // stack that reports one failure twice gets one retry.
    if (!retryTimer.isActive())
        retryTimer.start(spacing.take());
}

void pacerelay::retryAdvertising()
{
    if (!leController)
        return;
    const QLowEnergyController::ControllerState state = leController->state();
    if (state == QLowEnergyController::AdvertisingState)
        return;
    if (state == QLowEnergyController::ConnectedState) {
        // The central may sit on a database that lacks a service: disconnected() brings
        // centralLeft(), which adds them all again.
        leController->disconnectFromDevice();
        return;
    }
    log(words.retried);
    addServices(true);
    advertiseOrRetry();
}
