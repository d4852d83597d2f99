#include "blelink.h"

#include "bluetoothdevice.h"
#include "lecentral.h"
#include "leremoteservice.h"
#include "radio.h"

#include <QMetaEnum>
#include <QTimer>

namespace {
template <typename E> QString keyOf(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(int(value)));
}

QString hex(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' '));
}
} // namespace

blelink::description::description(const QBluetoothUuid &service, const QBluetoothUuid &write,
                                  const QList<QBluetoothUuid> &notify, const QString &errorLine,
                                  const QString &serviceErrorLine)
    : service(service), write(write), notify(notify), errorLine(errorLine), serviceErrorLine(serviceErrorLine)
{}

blelink::blelink(bluetoothdevice *owner, const description &d) : QObject(owner), owner(owner), d(d)
{
    connect(this, &blelink::lost, owner, [owner] { owner->machineGone(); });
}

blelink::~blelink() = default;

void blelink::log(const QString &line) const
{
    emit owner->debug(line);
}

bool blelink::wants(const QBluetoothDeviceInfo &info)
{
    owner->announce(info);
    // A bridge never takes another bridge for a machine.
    return d.machines.accepts(info.name()) && !info.name().startsWith(QStringLiteral("PaceRelay")) && !central;
}

void blelink::offer(const QBluetoothDeviceInfo &info)
{
    if (wants(info))
        open(info);
}

void blelink::open(const QBluetoothDeviceInfo &info)
{
    if (central)
        return;
    device = info;
    owner->deviceInfo = info;
    // Children of the link, so they go with the driver.
    central = radio::current()->createCentral(device, this);
    connect(central, &lecentral::serviceDiscovered, this,
            [this](const QBluetoothUuid &gatt) { log(QStringLiteral("serviceDiscovered ") + gatt.toString()); });
    connect(central, &lecentral::discoveryFinished, this, &blelink::serviceScanDone);
    connect(central, QOverload<QLowEnergyController::Error>::of(&lecentral::error), this,
            [this](QLowEnergyController::Error err) {
                log(d.errorLine + keyOf(err) + central->errorString());
                // Only our own connections: a write waiting on this link must still see it go. The
                // driver's next tick finds the controller unconnected and reports the loss.
                central->disconnect(this);
            });
    connect(central, &lecentral::connected, this, [this] {
        log(QStringLiteral("Controller connected. Search services..."));
        central->discoverServices();
    });
    connect(central, &lecentral::disconnected, this, [this] {
        log(QStringLiteral("LowEnergy controller disconnected"));
        emit lost();
    });
    central->connectToDevice();
}

bool blelink::down() const
{
    return central && central->state() == QLowEnergyController::UnconnectedState;
}

bool blelink::dropped()
{
    if (!down())
        return false;
    emit lost();
    return true;
}

bool blelink::connected() const
{
    return central && central->state() == QLowEnergyController::DiscoveredState;
}

bool blelink::usable() const
{
    return connected() && characteristicsFound;
}

bool blelink::complete() const
{
    // A sensor that takes no command has nothing to write to.
    if (!service || (!d.write.isNull() && !service->characteristic(d.write).isValid()))
        return false;
    for (const QBluetoothUuid &uuid : d.notify)
        if (!service->characteristic(uuid).isValid())
            return false;
    return true;
}

bool blelink::takeSubscription()
{
    const bool was = subscribed;
    subscribed = false;
    return was;
}

bool blelink::failed() const
{
    return central && central->error() != QLowEnergyController::NoError;
}

gattcharacteristic blelink::characteristic(const QBluetoothUuid &uuid) const
{
    return service ? service->characteristic(uuid) : gattcharacteristic();
}

QString blelink::errorString() const
{
    return central ? central->errorString() : QString();
}

void blelink::serviceScanDone()
{
    log(QStringLiteral("serviceScanDone"));
    if (service)
        return;
    service = central->createServiceObject(d.service, this);
    if (!service) {
        if (!d.serviceMissing.isEmpty()) {
            letGo(d.serviceMissing + device.name());
            return;
        }
        log(QStringLiteral("service not found ") + d.service.toString());
        letGo(QString());
        return;
    }
    connect(service, &leremoteservice::stateChanged, this, [this](QLowEnergyService::ServiceState state) {
        log(QStringLiteral("BTLE stateChanged ") + keyOf(state));
        if (state == QLowEnergyService::ServiceDiscovered)
            subscribe();
    });
    service->discoverDetails();
}

void blelink::subscribe()
{
    if (d.listCharacteristics) {
        for (const gattcharacteristic &c : service->characteristics())
            log(QStringLiteral("characteristic ") + c.uuid().toString());
    }
    characteristicsFound = complete();
    if (!d.characteristicsMissing.isEmpty() && !characteristicsFound) {
        letGo(d.characteristicsMissing + device.name());
        return;
    }
    connect(service, &leremoteservice::characteristicChanged, this,
            [this](const gattcharacteristic &c, const QByteArray &value) {
                if (d.logNotifications)
                    log(QStringLiteral(" << ") + hex(value));
                emit notified(value);
                emit notifiedBy(c.uuid(), value);
            });
    connect(service, &leremoteservice::characteristicWritten, this,
            [this](const gattcharacteristic &, const QByteArray &value) {
                log(QStringLiteral("characteristicWritten ") + hex(value));
            });
    connect(
        service, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error), this,
        [this](QLowEnergyService::ServiceError err) { log(d.serviceErrorLine + keyOf(err) + central->errorString()); });
    connect(service, &leremoteservice::descriptorWritten, this,
            [this](const gattdescriptor &descriptor, const QByteArray &value) {
                log(QStringLiteral("descriptorWritten ") + descriptor.name() + QStringLiteral(" ") + hex(value));
                subscribed = true;
            });
    emit discovered();

    const QBluetoothUuid cccd(QBluetoothUuid::ClientCharacteristicConfiguration);
    for (const QBluetoothUuid &uuid : d.notify + d.optionalNotify) {
        const gattcharacteristic c = service->characteristic(uuid);
        if (c.isValid()) {
            // A control point indicates: its answers are acknowledged.
            const bool indicates = (c.properties() & QLowEnergyCharacteristic::Indicate) &&
                                   !(c.properties() & QLowEnergyCharacteristic::Notify);
            service->writeDescriptor(uuid, cccd, QByteArray::fromHex(indicates ? "0200" : "0100"));
        } else if (!d.notify.contains(uuid)) {
            continue;
        } else if (d.reportMissingNotify) {
            log(QStringLiteral("characteristic not found ") + uuid.toString());
            return;
        }
    }
}

void blelink::letGo(const QString &why)
{
    // Nothing to drive: the link is dropped so the manager scans again, after a pause so that a
    // machine that keeps offering the wrong service is not retried in a tight loop.
    log(why.isEmpty() ? QStringLiteral("dropping the link") : why + QStringLiteral(", dropping the link"));
    QTimer::singleShot(missingServiceDropMs, this, [this] {
        if (central && central->state() != QLowEnergyController::UnconnectedState)
            central->disconnectFromDevice();
    });
}

bool blelink::repeats(QByteArray &last, const QByteArray &value)
{
    if (!last.isEmpty() && last == value)
        return true;
    last = value;
    return false;
}

bool blelink::sendAll(const QList<QByteArray> &frames, gattwrite::await what, const QString &info, bool *done)
{
    for (const QByteArray &frame : frames) {
        if (send(frame, what, info, false) == gattwrite::outcome::linkLost)
            return false;
    }
    if (done)
        *done = true;
    return true;
}

gattwrite::outcome blelink::send(const QByteArray &bytes, gattwrite::await what, const QString &info, bool quiet)
{
    if (d.quietWhenDown && !gattwrite::usable(owner, central, service))
        return gattwrite::outcome::linkLost;
    if (!quiet)
        log(QStringLiteral(" >> ") + hex(bytes) + QStringLiteral(" // ") + info);
    const gattwrite::outcome result = gattwrite::run(owner, central, service, d.write, bytes, what);
    if (result == gattwrite::outcome::timedOut)
        log(what == gattwrite::await::reply ? QStringLiteral(" exit for timeout") : d.unconfirmedTimeout);
    return result;
}
