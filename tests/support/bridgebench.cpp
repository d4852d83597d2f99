#include "bridgebench.h"

bool bridgebench::openBench()
{
    if (!place.enter())
        return false;
    capture = std::make_unique<logcapture>();
    air.renew();
    return true;
}
