#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QDBusConnection;
class QSocketNotifier;
class QTimerEvent;
struct DBusConnection;
struct DBusPendingCall;
struct DBusTimeout;
struct DBusWatch;

// A bus connection of the program's own, run by the main thread's event loop: libdbus's watches
// on socket notifiers, its timeouts on timers. Qt D-Bus carries every message through a thread of
// its own and an event to the main thread; the machine side's writes, several a second, come here
// instead.
class bluezbus : public QObject
{
    Q_OBJECT
public:
    // The bus `like` is connected to: at the address, or with none the system (or session) bus
    // when `like` is Qt's. Null, with the reason in `why`, when it cannot be opened or is not the
    // same bus as `like` (compared by the bus's id).
    static bluezbus *open(const QDBusConnection &like, const QString &address, QObject *parent, QString *why);
    ~bluezbus() override;

    bool isOpen() const;
    // The connection's name on the bus (":1.42").
    QString uniqueName() const { return m_name; }
    // Calls that have no answer yet.
    int pendingCalls() const { return m_pending.size(); }

    // An empty text when answered, else the error's name and message; never called after the
    // receiver is gone, nor after close(). Calls go out and are answered in the order made.
    using answered = std::function<void(const QString &error)>;
    // org.bluez.GattCharacteristic1.WriteValue with no options; timeout in ms, -1 is the bus's
    // default (25 s). False when the call could not go out (then `done` is not called).
    bool writeValue(const QString &path, const QByteArray &value, int timeout, QObject *receiver, answered done);

    // Sends what is queued and leaves the bus; the unanswered calls are dropped.
    void close();

signals:
    // After close(): whoever waits for an answer of this connection will not get one.
    void closed();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    explicit bluezbus(DBusConnection *connection, QObject *parent);

    struct call;
    static void replied(DBusPendingCall *pending, void *data);
    void dispatch();
    void scheduleDispatch();

    static unsigned addWatch(DBusWatch *watch, void *data);
    static void removeWatch(DBusWatch *watch, void *data);
    static void toggleWatch(DBusWatch *watch, void *data);
    static unsigned addTimeout(DBusTimeout *timeout, void *data);
    static void removeTimeout(DBusTimeout *timeout, void *data);
    static void toggleTimeout(DBusTimeout *timeout, void *data);

    DBusConnection *m_connection;
    QString m_name;
    struct watchnotifiers
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    QHash<DBusWatch *, watchnotifiers> m_watches;
    // Each call's timeout is a timer of this object's own: a QTimer apiece would be made and
    // deleted later for every write, and each deletion wakes the event loop once more.
    QHash<DBusTimeout *, int> m_timeouts;
    QHash<int, DBusTimeout *> m_timers;
    QList<DBusPendingCall *> m_pending;
    bool m_dispatchScheduled = false;
    // Inside a watch's or a timeout's handling, or a dispatch: a dispatch follows (or goes on)
    // anyway, so nothing need be posted for it.
    int m_handling = 0;
};
