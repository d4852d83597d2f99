#include "bluezgattapplications.h"

#include "bluezdbus.h"
#include "bluezlocalservice.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDebug>

bluezgattapplications::bluezgattapplications(const QDBusConnection &bus, const QString &adapterPath, QObject *parent)
    : QObject(parent), m_bus(bus), m_adapterPath(adapterPath)
{}

bluezlocalservice *bluezgattapplications::add(const QLowEnergyServiceData &data, const QString &path, QObject *parent)
{
    // One live service per UUID: a service added again replaces the earlier one, so a central
    // that comes back finds exactly one of each.
    for (QPointer<bluezlocalservice> &s : m_services) {
        if (s && s->serviceUuid() == data.uuid()) {
            s->invalidate();
            s = nullptr;
        }
    }
    m_services.removeAll(QPointer<bluezlocalservice>());
    auto *s = new bluezlocalservice(this, data, path, parent);
    m_services << s;
    if (m_held)
        registerApplication(s);
    return s;
}

void bluezgattapplications::registerApplication(bluezlocalservice *service)
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, m_adapterPath, bluezdbus::gattManager,
                                                       QStringLiteral("RegisterApplication"));
    call << QVariant::fromValue(QDBusObjectPath(service->applicationPath())) << QVariantMap();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    QPointer<bluezlocalservice> guard(service);
    const QString path = service->applicationPath();
    service->registrationStarted();
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, guard, path](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const bool ok = !w->isError();
        // A service deleted meanwhile was unregistered on its way out; one replaced or forgotten
        // meanwhile is wanted no more.
        const bool wanted = guard && guard->state() == QLowEnergyService::LocalService;
        if (guard)
            guard->registrationFinished(ok);
        if (ok)
            return;
        const QString text = QStringLiteral("service ") + path + QStringLiteral(" refused: ") + w->error().name() +
                             QStringLiteral(" ") + w->error().message();
        if (!wanted) {
            qDebug().noquote() << "bluez peripheral:" << text;
            return;
        }
        emit refused(text);
    });
}

void bluezgattapplications::unregisterApplication(const QString &applicationPath)
{
    QDBusMessage call = QDBusMessage::createMethodCall(bluezdbus::service, m_adapterPath, bluezdbus::gattManager,
                                                       QStringLiteral("UnregisterApplication"));
    call << QVariant::fromValue(QDBusObjectPath(applicationPath));
    m_bus.asyncCall(call, 10000);
}

void bluezgattapplications::registrationsLost()
{
    for (const QPointer<bluezlocalservice> &s : m_services)
        if (s)
            s->registrationLost();
}

void bluezgattapplications::registerAgain()
{
    for (const QPointer<bluezlocalservice> &s : m_services)
        if (s && s->state() == QLowEnergyService::LocalService)
            registerApplication(s);
}

void bluezgattapplications::invalidateAll()
{
    for (const QPointer<bluezlocalservice> &s : m_services)
        if (s)
            s->invalidate();
}

bluezlocalservice *bluezgattapplications::serviceAt(const QString &path) const
{
    for (const QPointer<bluezlocalservice> &s : m_services)
        if (s && (path == s->applicationPath() || path.startsWith(s->applicationPath() + QLatin1Char('/'))))
            return s;
    return nullptr;
}

QStringList bluezgattapplications::livePaths() const
{
    QStringList paths;
    for (const QPointer<bluezlocalservice> &s : m_services)
        if (s && s->state() == QLowEnergyService::LocalService)
            paths << s->applicationPath();
    return paths;
}
