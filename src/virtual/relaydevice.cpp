#include "relaydevice.h"

#include "relayprofile.h"

#include <QSettings>

relaydevice::relaydevice(pacerelay *r, const bridgeoptions &options)
    : QObject(nullptr), relay(r ? r : new pacerelay(this, options))
{}

void relaydevice::start(const pacerelay::wording &words, const QList<relayprofile *> &units)
{
    for (relayprofile *p : units)
        profiles << p;
    relay->setProfiles(words, units);
    // Connected after the set-up: the lines it logged arrive from the event loop anyway.
    connect(relay, &pacerelay::debug, this, &relaydevice::debug);
    connect(relay, &pacerelay::profilesReplaced, this, [this] {
        relay->disconnect(this);
        profiles.clear();
    });
}

void relaydevice::attach(bluetoothdevice *machine)
{
    for (const QPointer<relayprofile> &p : qAsConst(profiles))
        if (p)
            p->setMachine(machine);
}

bool relaydevice::connected() const
{
    return relay && relay->connected();
}

int relaydevice::centralCount() const
{
    return relay ? relay->centralCount() : 0;
}

leperipheral *relaydevice::peripheral() const
{
    return relay ? relay->peripheral() : nullptr;
}

int relaydevice::nextRetryDelay() const
{
    return relay ? relay->nextRetryDelay() : 0;
}

void relaydevice::setAllowedCentrals(const centralallowlist &list)
{
    if (relay)
        relay->setAllowedCentrals(list);
}

bool relaydevice::retryPending() const
{
    return relay && relay->retryPending();
}

bool relaydevice::completeProfile(const bridgeoptions &options)
{
    return options.fullFtms || QSettings().value(QStringLiteral("full_ftms"), false).toBool();
}

bool relaydevice::runningSpeedService(const bridgeoptions &options)
{
    return options.runningSpeed || QSettings().value(QStringLiteral("running_speed_cadence"), false).toBool() ||
           completeProfile(options);
}

bool relaydevice::cyclingPowerService(const bridgeoptions &options)
{
    return options.cyclingPower || QSettings().value(QStringLiteral("cycling_power"), false).toBool() ||
           completeProfile(options);
}
