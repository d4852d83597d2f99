#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusMessage;

// bluetoothd as the owner of its name on the bus, and what it announces of its objects. When it
// ends it forgets every application, advertisement and agent it was given, and its links go
// with it; the one that starts next knows none of them. Whoever gave it something hears
// stackLeft() and stackCame() and gives it again.
class bluezbusowner : public QObject
{
    Q_OBJECT
public:
    explicit bluezbusowner(const QDBusConnection &bus, QObject *parent = nullptr);

signals:
    // The bluetoothd that owned the name left the bus.
    void stackLeft();
    // A bluetoothd took the name.
    void stackCame();
    // An adapter was added (plugged in, or announced by a bluetoothd that just started) or
    // removed; what was registered on it went with it.
    void adapterCame(const QString &adapterPath);
    void adapterLeft(const QString &adapterPath);
    // One of its device objects came connected, changed its Connected property, or went.
    void deviceConnection(const QString &devicePath, bool connected);

private slots:
    void propertiesChanged(const QDBusMessage &message);
    void interfacesAdded(const QDBusMessage &message);
    void interfacesRemoved(const QDBusMessage &message);

private:
    void ownerChanged(const QString &oldOwner, const QString &newOwner);
};
