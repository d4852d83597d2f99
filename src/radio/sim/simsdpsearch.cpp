#include "simcentral.h"
#include "simsdpsearch.h"

#include "simperipheral.h"
#include "simradio.h"
#include "simrfcommserver.h"
#include "simrfcommsocket.h"
#include "simscanner.h"
#include "simrfcommserver.h"

simsdpsearch::simsdpsearch(simradio *a, QObject *parent) : sdpsearch(parent), air(a)
{
}

void simsdpsearch::start(QBluetoothServiceDiscoveryAgent::DiscoveryMode)
{
    active = true;
    const int run = ++generation;
    air->deliver(this, [this, run] {
        // Like an unfiltered search, this reports the records of every device around.
        for (simrfcommserver *s : air->servers()) {
            if (!active || run != generation)
                return;
            emit serviceDiscovered(s->record());
        }
        if (active && run == generation) {
            active = false;
            emit finished();
        }
    });
}

void simsdpsearch::stop()
{
    if (!active)
        return;
    active = false;
    ++generation;
    air->deliver(this, [this] { emit canceled(); });
}
