#include "airscope.h"

#include "simradio.h"

airscope::airscope() = default;

airscope::~airscope()
{
    reset();
}

simradio *airscope::renew()
{
    reset();
    held = std::make_unique<simradio>();
    radio::install(held.get());
    return held.get();
}

void airscope::reset()
{
    // The air takes itself out of the seam as it goes.
    held.reset();
}
