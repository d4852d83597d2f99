#include "devicefamily.h"

bool namerule::accepts(const QString &name) const
{
    if (prefix.isEmpty() || !name.startsWith(prefix))
        return false;
    for (const QString &other : excluded)
        if (name.startsWith(other))
            return false;
    return true;
}
