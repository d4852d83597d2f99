/*
 * Runs a private libdbus connection on Qt's event loop and sends characteristic writes over it
 * without blocking for the answer. libdbus hands its sockets and timeouts to the watch and timeout
 * callbacks, which turn them into notifiers and timers. When one fires, libdbus does its reading
 * or writing and dispatch() then delivers the messages, which brings a write's answer to replied()
 * and on to its receiver. m_handling marks the time spent inside libdbus, and close() takes
 * everything down, even from within a receiver.
 */
#include "bluezbus.h"

#include <QDBusConnection>
#include <QSocketNotifier>
#include <QTimerEvent>

#include <cstring>
#include <dbus/dbus.h>

// Kept for one write until its answer. The QPointer turns null when the receiver is destroyed, and
// the answer is then dropped. The raw bus pointer holds because close() cancels the pending calls
// before the bus goes.
struct bluezbus::call
{
    bluezbus *bus;
    QPointer<QObject> receiver;
    answered done;
};

bluezbus *bluezbus::open(const QDBusConnection &like, const QString &address, QObject *parent, QString *why)
{
    auto fail = [why](const QString &text) -> bluezbus * {
        if (why)
            *why = text;
        return nullptr;
    };
    if (!like.isConnected() || !like.internalPointer())
        return fail(QStringLiteral("Qt's connection is not connected"));
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *c = nullptr;
    if (!address.isEmpty()) {
        // A private connection has to be closed before its last reference is dropped. One opened
        // by address must also register with the bus itself, which dbus_bus_get_private() does on
        // its own below. If registering fails, the error is kept for the message further down.
        c = dbus_connection_open_private(address.toUtf8().constData(), &error);
        if (c && !dbus_bus_register(c, &error)) {
            dbus_connection_close(c);
            dbus_connection_unref(c);
            c = nullptr;
        }
    } else if (like.name() == QDBusConnection::systemBus().name()) {
        // Without an address only Qt's two standard buses can be reopened, recognised by their
        // connection names.
        c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    } else if (like.name() == QDBusConnection::sessionBus().name()) {
        c = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    } else {
        return fail(QStringLiteral("no address for Qt's connection ") + like.name());
    }
    if (!c) {
        const QString text = dbus_error_is_set(&error) ? QString::fromUtf8(error.name) + QStringLiteral(": ") +
                                                             QString::fromUtf8(error.message)
                                                       : QStringLiteral("no connection");
        dbus_error_free(&error);
        return fail(text);
    }
    // A bus that goes away ends this connection, not the program.
    dbus_connection_set_exit_on_disconnect(c, FALSE);
    // The same address may name another bus than Qt's (a daemon started again); the bus's id tells.
    char *ours = dbus_connection_get_server_id(c);
    char *qts = dbus_connection_get_server_id(static_cast<DBusConnection *>(like.internalPointer()));
    // A missing id counts as a different bus, so the connection is refused when the check cannot
    // be made.
    const bool same = ours && qts && std::strcmp(ours, qts) == 0;
    dbus_free(ours);
    dbus_free(qts);
    if (!same) {
        dbus_connection_close(c);
        dbus_connection_unref(c);
        return fail(QStringLiteral("not the bus of Qt's connection"));
    }
    // The new object takes over the reference to c; close() gives it back.
    return new bluezbus(c, parent);
}

bluezbus::bluezbus(DBusConnection *connection, QObject *parent) : QObject(parent), m_connection(connection)
{
    m_name = QString::fromUtf8(dbus_bus_get_unique_name(m_connection));
    // libdbus calls addWatch at once for watches that already exist, so the maps must be ready
    // before this point.
    dbus_connection_set_watch_functions(m_connection, addWatch, removeWatch, toggleWatch, this, nullptr);
    dbus_connection_set_timeout_functions(m_connection, addTimeout, removeTimeout, toggleTimeout, this, nullptr);
    dbus_connection_set_dispatch_status_function(
        m_connection,
        [](DBusConnection *, DBusDispatchStatus status, void *data) {
            if (status == DBUS_DISPATCH_DATA_REMAINS)
                static_cast<bluezbus *>(data)->scheduleDispatch();
        },
        this, nullptr);
    // The bus's greeting (NameAcquired) may be waiting already.
    scheduleDispatch();
}

bluezbus::~bluezbus()
{
    // Keeps later answers and socket events from reaching a destroyed object.
    close();
}

bool bluezbus::isOpen() const
{
    return m_connection && dbus_connection_get_is_connected(m_connection);
}

// True means the write is on its way and done gets the outcome, unless the bus is closed or the
// receiver destroyed first. False means nothing is pending and done will not be called.
bool bluezbus::writeValue(const QString &path, const QByteArray &value, int timeout, QObject *receiver, answered done)
{
    const QByteArray objectPath = path.toUtf8();
    // libdbus treats a malformed path as a programming error of the caller and may abort, so it is
    // checked beforehand.
    if (!isOpen() || !dbus_validate_path(objectPath.constData(), nullptr))
        return false;
    DBusMessage *message = dbus_message_new_method_call("org.bluez", objectPath.constData(),
                                                        "org.bluez.GattCharacteristic1", "WriteValue");
    if (!message)
        return false;
    DBusMessageIter arguments, bytes, options;
    dbus_message_iter_init_append(message, &arguments);
    const char *data = value.constData();
    // The arguments are the bytes and an empty options dictionary, signature aya{sv}. libdbus
    // wants the address of the data pointer, not the pointer itself.
    const bool built =
        dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, &bytes) &&
        dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, value.size()) &&
        dbus_message_iter_close_container(&arguments, &bytes) &&
        dbus_message_iter_open_container(&arguments, DBUS_TYPE_ARRAY, "{sv}", &options) &&
        dbus_message_iter_close_container(&arguments, &options);
    DBusPendingCall *pending = nullptr;
    // On a connection that has dropped, libdbus can report success and still leave pending null,
    // hence the extra test.
    const bool sent = built && dbus_connection_send_with_reply(m_connection, message, &pending, timeout) && pending;
    // The connection holds its own reference while the message is queued.
    dbus_message_unref(message);
    if (!sent)
        return false;
    auto *c = new call{this, receiver, std::move(done)};
    // On success libdbus owns the call and deletes it together with the pending call. On failure
    // it has not taken it, so it is deleted here.
    if (!dbus_pending_call_set_notify(pending, replied, c, [](void *data) { delete static_cast<call *>(data); })) {
        delete c;
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
        return false;
    }
    // The list keeps our reference to the pending call; either replied() or close() drops it.
    m_pending.append(pending);
    return true;
}

void bluezbus::replied(DBusPendingCall *pending, void *data)
{
    const call *c = static_cast<const call *>(data);
    // Copied because the call may be freed below, before done runs.
    const QPointer<QObject> receiver = c->receiver;
    const answered done = c->done;
    DBusMessage *reply = dbus_pending_call_steal_reply(pending);
    // Stays empty when the write succeeded; otherwise it becomes the error's name, followed by a
    // colon and the message if there is one.
    QString error;
    if (!reply) {
        error = QStringLiteral("no reply");
    } else if (dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_ERROR) {
        DBusError e;
        dbus_error_init(&e);
        dbus_set_error_from_message(&e, reply);
        error = QString::fromUtf8(e.name ? e.name : dbus_message_get_error_name(reply));
        if (e.message && *e.message)
            error += QStringLiteral(": ") + QString::fromUtf8(e.message);
        dbus_error_free(&e);
    }
    if (reply)
        dbus_message_unref(reply);
    // Must come before done: a receiver that closes the bus would otherwise have close() release
    // this pending call a second time.
    c->bus->m_pending.removeOne(pending);
    // Frees the call once libdbus lets go of it too.
    dbus_pending_call_unref(pending);
    if (receiver && done)
        done(error);
}

void bluezbus::close()
{
    // A second call ends here, so closed() is emitted once.
    if (!m_connection)
        return;
    DBusConnection *c = m_connection;
    // Cleared first, so that isOpen() turns false and a dispatch loop further up the stack stops.
    m_connection = nullptr;
    for (DBusPendingCall *pending : m_pending) {
        // A cancelled call no longer reaches replied(), so its receiver hears nothing; closed() is
        // the sign that outstanding writes were dropped.
        dbus_pending_call_cancel(pending);
        dbus_pending_call_unref(pending);
    }
    m_pending.clear();
    // Pushes out messages still queued, which the close would discard. This can block until the
    // socket takes them.
    if (dbus_connection_get_is_connected(c))
        dbus_connection_flush(c);
    dbus_connection_close(c);
    // The connection may outlive this function through the reference in dispatch(), so no callback
    // may keep pointing at this object.
    dbus_connection_set_dispatch_status_function(c, nullptr, nullptr, nullptr);
    dbus_connection_set_watch_functions(c, nullptr, nullptr, nullptr, nullptr, nullptr);
    dbus_connection_set_timeout_functions(c, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Normally gone with the close; a receiver may close the bus from within a notifier's signal.
    for (const watchnotifiers &n : qAsConst(m_watches)) {
        for (QSocketNotifier *notifier : {n.read, n.write}) {
            if (notifier) {
                notifier->setEnabled(false);
                notifier->deleteLater();
            }
        }
    }
    m_watches.clear();
    for (int id : qAsConst(m_timeouts))
        killTimer(id);
    m_timeouts.clear();
    m_timers.clear();
    // A dispatch under way holds a reference of its own.
    dbus_connection_unref(c);
    // Comes last, when the maps are empty and the connection has been given up.
    emit closed();
}

void bluezbus::scheduleDispatch()
{
    // One queued dispatch is enough for several requests. While libdbus is being handled none is
    // queued, because the notifier and timer handlers call dispatch() afterwards and its loop
    // picks up what arrives meanwhile.
    if (m_dispatchScheduled || m_handling)
        return;
    m_dispatchScheduled = true;
    // Queued because libdbus does not allow dispatching from inside its dispatch status callback.
    QMetaObject::invokeMethod(this, &bluezbus::dispatch, Qt::QueuedConnection);
}

void bluezbus::dispatch()
{
    m_dispatchScheduled = false;
    DBusConnection *c = m_connection;
    if (!c)
        return;
    // A reply's receiver may close the bus.
    dbus_connection_ref(c);
    ++m_handling;
    // Each round delivers one message, so three waiting replies take three rounds. The comparison
    // comes first and ends the loop once a receiver has closed the bus.
    while (m_connection == c && dbus_connection_dispatch(c) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    --m_handling;
    dbus_connection_unref(c);
}

unsigned bluezbus::addWatch(DBusWatch *watch, void *data)
{
    auto *bus = static_cast<bluezbus *>(data);
    const int fd = dbus_watch_get_unix_fd(watch);
    const unsigned flags = dbus_watch_get_flags(watch);
    watchnotifiers n;
    auto handle = [bus, watch](unsigned flag) {
        // The watch may have been removed by the time the signal arrives; the pointer is only
        // looked up, not followed, until it is known to be there.
        if (!bus->m_watches.contains(watch))
            return;
        ++bus->m_handling;
        dbus_watch_handle(watch, flag);
        --bus->m_handling;
        // Called directly, since schedule requests made during the handling were ignored. If the
        // bus was closed meanwhile, it returns at once.
        bus->dispatch();
    };
    // A QSocketNotifier serves one direction, so a watch for reading and writing gets two of them.
    if (flags & DBUS_WATCH_READABLE) {
        n.read = new QSocketNotifier(fd, QSocketNotifier::Read, bus);
        connect(n.read, &QSocketNotifier::activated, bus, [handle] { handle(DBUS_WATCH_READABLE); });
    }
    if (flags & DBUS_WATCH_WRITABLE) {
        n.write = new QSocketNotifier(fd, QSocketNotifier::Write, bus);
        connect(n.write, &QSocketNotifier::activated, bus, [handle] { handle(DBUS_WATCH_WRITABLE); });
    }
    // Has to precede toggleWatch(), which finds the notifiers through the map and switches them to
    // the watch's present state.
    bus->m_watches.insert(watch, n);
    toggleWatch(watch, data);
    return TRUE;
}

void bluezbus::removeWatch(DBusWatch *watch, void *data)
{
    auto *bus = static_cast<bluezbus *>(data);
    // Taking the entry out first makes a late signal fail the lookup in addWatch's handler.
    const watchnotifiers n = bus->m_watches.take(watch);
    // May be called from within the notifier's own signal.
    for (QSocketNotifier *notifier : {n.read, n.write}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
}

void bluezbus::toggleWatch(DBusWatch *watch, void *data)
{
    auto *bus = static_cast<bluezbus *>(data);
    const watchnotifiers n = bus->m_watches.value(watch);
    const bool on = dbus_watch_get_enabled(watch);
    if (n.read)
        n.read->setEnabled(on);
    if (n.write)
        n.write->setEnabled(on);
}

unsigned bluezbus::addTimeout(DBusTimeout *timeout, void *data)
{
    auto *bus = static_cast<bluezbus *>(data);
    // 0 stands for a timeout without a running timer. The entry must exist before toggleTimeout(),
    // which ignores unknown timeouts.
    bus->m_timeouts.insert(timeout, 0);
    toggleTimeout(timeout, data);
    return TRUE;
}

void bluezbus::removeTimeout(DBusTimeout *timeout, void *data)
{
    auto *bus = static_cast<bluezbus *>(data);
    const int id = bus->m_timeouts.take(timeout);
    if (id) {
        bus->killTimer(id);
        bus->m_timers.remove(id);
    }
}

void bluezbus::toggleTimeout(DBusTimeout *timeout, void *data)
{
    auto *bus = static_cast<bluezbus *>(data);
    const auto found = bus->m_timeouts.find(timeout);
    if (found == bus->m_timeouts.end())
        return;
    // A running timer is stopped even if the timeout stays enabled, because libdbus also toggles
    // when the interval has changed.
    if (*found) {
        bus->killTimer(*found);
        bus->m_timers.remove(*found);
        *found = 0;
    }
    if (dbus_timeout_get_enabled(timeout)) {
        *found = bus->startTimer(dbus_timeout_get_interval(timeout));
        // startTimer() returns 0 on failure; the entry then simply counts as not running.
        if (*found)
            bus->m_timers.insert(*found, timeout);
    }
}

void bluezbus::timerEvent(QTimerEvent *event)
{
    DBusTimeout *timeout = m_timers.value(event->timerId());
    // Timers that do not belong to libdbus go to the base class.
    if (!timeout) {
        QObject::timerEvent(event);
        return;
    }
    ++m_handling;
    // When a write has waited too long, this makes libdbus queue an error reply. The dispatch()
    // below delivers it to replied(), so a timeout reaches the receiver like any other error.
    dbus_timeout_handle(timeout);
    --m_handling;
    dispatch();
}
