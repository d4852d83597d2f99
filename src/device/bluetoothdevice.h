#pragma once

#include <QBluetoothDeviceInfo>
#include <QObject>
#include <QPointer>
#include <QTime>
#include <QTimer>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

class session;

// The base of every machine driver: the live values of the machine, the pending commands for it,
// and the interface through which the rest of the program reads and commands it. Commands only
// latch a request; the driver's poll tick takes it (none is pending then) and sends it.
class bluetoothdevice : public QObject
{
    Q_OBJECT
public:
    enum DeviceType { None = 0, Treadmill = 1, Bike = 2 };
    Q_ENUM(DeviceType)

    bluetoothdevice();
    ~bluetoothdevice() override;

    virtual uint8_t currentHeart();
    virtual double currentSpeed();
    virtual QTime currentPace();
    virtual double odometer();
    virtual double calories();
    virtual uint8_t fanSpeed();
    virtual bool connected();
    // The virtual peripheral the driver feeds (a virtualtreadmill or a virtualbike), or null.
    virtual QObject *VirtualDevice();
    virtual void changeFanSpeed(uint8_t speed);
    virtual DeviceType deviceType();
    // Whether the machine takes this request of the Fitness Machine control point (its op code);
    // a machine that publishes its features answers for itself, the others take every one.
    virtual bool takesRequest(quint8 op) const;

    QBluetoothDeviceInfo deviceInfo;
    double elapsedSeconds = 0;
    double speedKmh = 0;
    double caloriesKcal = 0;
    double distanceKm = 0;
    uint8_t fanLevel = 0;
    uint8_t heartBpm = 0;
    // Pending commands without a value: false, none.
    bool startRequested = false;
    bool stopRequested = false;
    bool fanUpRequested = false;
    bool fanDownRequested = false;

    // A driver waiting in a nested event loop must not be deleted under its own frame: a
    // deferred deletion that arrives meanwhile is held until the outermost wait has returned.
    void beginWait() { ++activeWaits; }
    void endWait();
    bool isDeletionPending() const { return deletionPending; }
    // The driver gave up on a machine it never reached (a refused connection, no service to use):
    // the manager looks again after a growing pause rather than at once, as it does after a loss.
    bool failedToConnect() const { return connectFailed; }

    // What outlives the driver: the manager hands over its session right after making the driver.
    virtual void setSession(session *s);
    // That session, or, for a driver built on its own or one that outlived its manager, one of
    // the driver's own.
    session &carried();

public slots:
    virtual void start();
    virtual void stop();
    // The manager hands over the advertisement to connect to.
    virtual void deviceDiscovered(const QBluetoothDeviceInfo &device);

signals:
    void disconnected();
    void debug(QString string);
    // stop() was called, by a user interface, a training program or a training application.
    void stopAsked();
    // A deletion arrived during a wait and is held; the waits give up at once.
    void deletionDeferred();

protected:
    // A driver's link hands it back to the manager when the machine is lost or never reached.
    friend class blelink;
    friend class rfcommlink;

    bool event(QEvent *e) override;
    // Set once the driver is attached to its virtual device.
    QObject *virtualDevice = nullptr;
    // Hands the driver back to the manager after a failed attempt: marks it, then emits
    // disconnected() (once), the road every lost machine takes.
    void giveUp();
    // The machine is gone: its virtual device no longer publishes this driver, and the manager
    // takes the driver back.
    void machineGone();
    // The virtual device no longer publishes this driver. A driver that goes calls it while it
    // is still a treadmill or a bike, which is what the virtual device holds it as.
    void releaseVirtualDevice();
    // Takes a pending request (start, stop, fan): clears it, then logs the line. False when none
    // is pending.
    bool takeRequest(bool &request, const QString &line);
    // Takes a pending target: none is pending afterwards.
    template <typename T> static std::optional<T> take(std::optional<T> &request)
    {
        std::optional<T> taken;
        taken.swap(request);
        return taken;
    }
    // Logs each value after its text, one line each.
    void logValues(std::initializer_list<std::pair<const char *, double>> values);
    // Logs the advertisement the manager handed over.
    void announce(const QBluetoothDeviceInfo &device);
    // A timer of the driver's that runs its tick every periodMs.
    template <typename D> QTimer *startTicks(int periodMs, void (D::*tick)())
    {
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, static_cast<D *>(this), tick);
        timer->start(periodMs);
        return timer;
    }

private:
    int activeWaits = 0;
    bool deletionPending = false;
    bool connectFailed = false;
    QPointer<session> sharedSession;
    std::unique_ptr<session> ownSession;
};
