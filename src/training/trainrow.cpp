#include "trainrow.h"

int trainrow::seconds() const
{
    if (!duration.isValid())
        return 0;
    return duration.hour() * 3600 + duration.minute() * 60 + duration.second();
}
