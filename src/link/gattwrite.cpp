/*
 * Turns an asynchronous characteristic write into a call that returns an outcome. run() connects
 * the signals that can end the wait, issues the write, and enters a local event loop if nothing
 * has answered yet. Other slots, driver ticks included, can run inside that loop, so callers must
 * expect their state to have changed on return.
 */
#include "gattwrite.h"

#include "bluetoothdevice.h"
#include "lecentral.h"
#include "leremoteservice.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

bool gattwrite::usable(bluetoothdevice *owner, lecentral *link, leremoteservice *service)
{
    // The null checks stand first because the later terms dereference these pointers.
    return owner && link && service && !owner->isDeletionPending() &&
           link->state() != QLowEnergyController::UnconnectedState &&
           link->state() != QLowEnergyController::ClosingState &&
           service->state() == QLowEnergyService::ServiceDiscovered;
}

gattwrite::outcome gattwrite::run(bluetoothdevice *owner, lecentral *link, leremoteservice *service,
                                  const QBluetoothUuid &characteristic, const QByteArray &bytes, await what,
                                  int timeoutMs)
{
    if (!usable(owner, link, service))
        return outcome::linkLost;
    // A negative limit selects the default for the kind of wait: -1 becomes 300 ms for a reply and
    // 2000 ms for a confirmation. Zero is kept as given.
    if (timeoutMs < 0)
        timeoutMs = what == await::reply ? replyTimeoutMs : confirmationTimeoutMs;

    QEventLoop loop;
    outcome result = outcome::timedOut;
    // The stack may react inside writeCharacteristic(), before the loop runs, where quit() would
    // be lost: the outcome is kept here and the loop only entered while there is none. The first
    // reaction decides, except that a lost link outranks anything seen before it.
    bool finished = false;
    // For example, done followed by linkLost ends as linkLost, while failed followed by done stays
    // failed.
    auto finish = [&loop, &result, &finished](outcome o) {
        if (finished && o != outcome::linkLost)
            return;
        finished = true;
        result = o;
        loop.quit();
    };

    QTimer timer;
    timer.setSingleShot(true);
    // The loop is the context object of these connections, so they vanish with it on return. The
    // lambdas hold references to locals and must not outlive this call.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] { finish(outcome::timedOut); });
    // Whichever notification of the service comes first counts as the reply; neither its
    // characteristic nor its bytes are compared.
    if (what == await::reply)
        QObject::connect(service, &leremoteservice::characteristicChanged, &loop, [&] { finish(outcome::done); });
    else
        QObject::connect(service, &leremoteservice::characteristicWritten, &loop, [&] { finish(outcome::done); });
    QObject::connect(service, QOverload<QLowEnergyService::ServiceError>::of(&leremoteservice::error), &loop,
                     [&](QLowEnergyService::ServiceError e) {
                         if (e != QLowEnergyService::NoError)
                             finish(outcome::failed);
                     });
    QObject::connect(service, &leremoteservice::stateChanged, &loop, [&](QLowEnergyService::ServiceState s) {
        if (s == QLowEnergyService::InvalidService)
            finish(outcome::linkLost);
    });
    QObject::connect(service, &QObject::destroyed, &loop, [&] { finish(outcome::linkLost); });
    QObject::connect(link, &lecentral::disconnected, &loop, [&] { finish(outcome::linkLost); });
    QObject::connect(link, QOverload<QLowEnergyController::Error>::of(&lecentral::error), &loop,
                     [&] { finish(outcome::linkLost); });
    QObject::connect(link, &QObject::destroyed, &loop, [&] { finish(outcome::linkLost); });
    QObject::connect(owner, &bluetoothdevice::deletionDeferred, &loop, [&] { finish(outcome::linkLost); });

    // Slots run by the write or by the loop could delete the owner, so the guard is tested after
    // both before the owner is used again.
    QPointer<bluetoothdevice> guard(owner);
    service->writeCharacteristic(characteristic, bytes, QLowEnergyService::WriteWithResponse);
    if (!guard)
        return outcome::linkLost;
    if (!finished) {
        timer.start(timeoutMs);
        owner->beginWait();
        loop.exec();
        if (!guard)
            return outcome::linkLost;
        owner->endWait();
    }
    // A deletion requested during the wait overrides even a done result, so the caller stops.
    if (owner->isDeletionPending())
        return outcome::linkLost;
    return result;
}
