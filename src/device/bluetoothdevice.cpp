#include "bluetoothdevice.h"

#include "session.h"

#include <QBluetoothAddress>
#include <QEvent>

bluetoothdevice::bluetoothdevice() : QObject(nullptr)
{
}

bluetoothdevice::~bluetoothdevice() = default;

void bluetoothdevice::releaseVirtualDevice()
{
    if (sharedSession)
        sharedSession->release(this);
    else if (ownSession)
        ownSession->release(this);
}

uint8_t bluetoothdevice::currentHeart()
{
    // A driver on its own has no strap, and leaves its session alone.
    return sharedSession ? sharedSession->heart.value(heartBpm) : heartBpm;
}

double bluetoothdevice::currentSpeed()
{
    return speedKmh;
}

QTime bluetoothdevice::currentPace()
{
    const double v = speedKmh;
    if (v == 0)
        return QTime(0, 0, 0, 0);
    const double p = 1.0 / (v / 60.0);
    const int minutes = static_cast<int>(p);
    const int seconds = static_cast<int>((p - minutes) * 60.0);
    return QTime(0, minutes, seconds, 0);
}

double bluetoothdevice::odometer()
{
    return distanceKm;
}

double bluetoothdevice::calories()
{
    return caloriesKcal;
}

uint8_t bluetoothdevice::fanSpeed()
{
    return fanLevel;
}

bool bluetoothdevice::connected()
{
    return false;
}

QObject *bluetoothdevice::VirtualDevice()
{
    return virtualDevice;
}

void bluetoothdevice::changeFanSpeed(uint8_t)
{
}

bluetoothdevice::DeviceType bluetoothdevice::deviceType()
{
    return None;
}

bool bluetoothdevice::takesRequest(quint8) const
{
    return true;
}

void bluetoothdevice::start()
{
    startRequested = true;
}

void bluetoothdevice::stop()
{
    stopRequested = true;
    emit stopAsked();
}

void bluetoothdevice::deviceDiscovered(const QBluetoothDeviceInfo &)
{
}

void bluetoothdevice::setSession(session *s)
{
    sharedSession = s;
}

session &bluetoothdevice::carried()
{
    if (sharedSession)
        return *sharedSession;
    if (!ownSession)
        ownSession = std::make_unique<session>();
    return *ownSession;
}

void bluetoothdevice::endWait()
{
    // The flag stays set: the object goes as soon as the event loop takes the new request.
    if (--activeWaits == 0 && deletionPending)
        deleteLater();
}

void bluetoothdevice::giveUp()
{
    if (connectFailed)
        return;
    connectFailed = true;
    emit disconnected();
}

void bluetoothdevice::machineGone()
{
    releaseVirtualDevice();
    emit disconnected();
}

bool bluetoothdevice::takeRequest(bool &request, const QString &line)
{
    if (!request)
        return false;
    request = false;
    emit debug(line);
    return true;
}

void bluetoothdevice::logValues(std::initializer_list<std::pair<const char *, double>> values)
{
    for (const auto &v : values)
        emit debug(QLatin1String(v.first) + QString::number(v.second));
}

void bluetoothdevice::announce(const QBluetoothDeviceInfo &device)
{
    emit debug(QStringLiteral("Found new device: ") + device.name() + QStringLiteral(" (") +
               device.address().toString() + QStringLiteral(")"));
}

bool bluetoothdevice::event(QEvent *e)
{
    if (e->type() == QEvent::DeferredDelete && activeWaits > 0) {
        deletionPending = true;
        emit deletionDeferred();
        return true;
    }
    return QObject::event(e);
}
