#include "fakemachines.h"

void fakemachines::installOn(bluetooth &manager)
{
    manager.setDriverFactory([this](devicefamily f, const bluetooth &) -> bluetoothdevice * {
        bluetoothdevice *d = nullptr;
        if (f == devicefamily::DomyosTreadmill)
            d = new faketreadmill;
        else if (f == devicefamily::DomyosBike)
            d = new fakebike;
        if (d)
            created << d;
        return d;
    });
}
