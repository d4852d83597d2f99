/*
 * Takes a heart strap through connection, service scan, characteristic details and subscription,
 * where the signal that completes one step starts the next. One timer spans the whole path, so a
 * strap that stalls at any step is dropped by the same timeout. Errors, disconnections and
 * refusals all lead to end(), which reports the loss. The ended flag is not reset, so a new
 * attempt needs a new object.
 */
#include "straplink.h"

#include "gattcharacteristic.h"
#include "gattdescriptor.h"
#include "lecentral.h"
#include "leremoteservice.h"
#include "radio.h"

#include <QMetaEnum>

namespace {
const QBluetoothUuid heartService(QBluetoothUuid::HeartRate);
const QBluetoothUuid heartMeasurement(QBluetoothUuid::HeartRateMeasurement);

template <typename E> QString keyOf(E value)
{
    // A value the enum does not list has no key, which gives an empty string here.
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(int(value)));
}
} // namespace

straplink::straplink(const QBluetoothDeviceInfo &strap, QObject *parent) : QObject(parent), device(strap)
{
    setup.setSingleShot(true);
    setup.setInterval(setupTimeoutMs);
    connect(&setup, &QTimer::timeout, this, [this] { letGo(QStringLiteral("heart strap did not answer in time")); });
}

straplink::~straplink() = default;

void straplink::open()
{
    if (central)
        return;
    central = radio::current()->createCentral(device, this);
    connect(central, &lecentral::connected, this, [this] {
        emit debug(QStringLiteral("heart strap connected, searching its services"));
        central->discoverServices();
    });
    connect(central, &lecentral::discoveryFinished, this, &straplink::serviceScanDone);
    connect(central, QOverload<QLowEnergyController::Error>::of(&lecentral::error), this,
            [this](QLowEnergyController::Error err) {
                emit debug(QStringLiteral("heart strap error ") + keyOf(err) + QStringLiteral(" ") +
                           central->errorString());
                // A refused or failed connection never reports its end.
                if (central->state() == QLowEnergyController::UnconnectedState)
                    end();
            });
    connect(central, &lecentral::disconnected, this, [this] {
        emit debug(QStringLiteral("heart strap disconnected"));
        end();
    });
    // Started before the connection, so that the time spent connecting counts towards the limit.
    setup.start();
    central->connectToDevice();
}

void straplink::serviceScanDone()
{
    // A repeated end of the scan must not create a second service object with its own set of
    // connections.
    if (service)
        return;
    service = central->createServiceObject(heartService, this);
    if (!service) {
        letGo(QStringLiteral("heart strap has no heart rate service"));
        return;
    }
    // Connected before the details are requested, so that the change to ServiceDiscovered cannot
    // be missed.
    connect(service, &leremoteservice::stateChanged, this, [this](QLowEnergyService::ServiceState state) {
        if (state == QLowEnergyService::ServiceDiscovered)
            subscribe();
    });
    service->discoverDetails();
}

void straplink::subscribe()
{
    if (!service->characteristic(heartMeasurement).isValid()) {
        letGo(QStringLiteral("heart strap has no heart rate measurement"));
        return;
    }
    // Both handlers are in place before the descriptor is written, so neither the confirmation nor
    // an early measurement is lost.
    connect(service, &leremoteservice::characteristicChanged, this,
            [this](const gattcharacteristic &c, const QByteArray &value) {
                if (c.uuid() == heartMeasurement)
                    emit measured(value);
            });
    connect(service, &leremoteservice::descriptorWritten, this, [this](const gattdescriptor &, const QByteArray &) {
        if (isSubscribed)
            return;
        // The strap counts as subscribed from the confirmed write, not from the request. Stopping
        // the timer here keeps a working link from being dropped at the timeout.
        isSubscribed = true;
        setup.stop();
        emit debug(QStringLiteral("heart strap subscribed"));
    });
    // The descriptor is a little-endian 16-bit value: bytes 01 00 are 0x0001, the bit that turns
    // notifications on.
    service->writeDescriptor(heartMeasurement, QBluetoothUuid(QBluetoothUuid::ClientCharacteristicConfiguration),
                             QByteArray::fromHex("0100"));
}

void straplink::letGo(const QString &why)
{
    emit debug(why + QStringLiteral(", dropping the link"));
    setup.stop();
    if (central && central->state() != QLowEnergyController::UnconnectedState)
        central->disconnectFromDevice();
    // Whether or not the stack reports the disconnection, the strap is done with.
    end();
}

void straplink::end()
{
    // letGo() can arrive here twice, through the disconnected signal and through its own call. The
    // flag keeps lost() to one emission.
    if (ended)
        return;
    ended = true;
    setup.stop();
    emit lost(isSubscribed);
}
