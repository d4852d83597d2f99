#include "devicefamily.h"

#include "families.h"

namespace {
bool accepts(const familyrow &row, const QString &name)
{
    if (!name.startsWith(row.prefix))
        return false;
    for (const QString &other : row.excluded)
        if (name.startsWith(other))
            return false;
    return true;
}
} // namespace

devicefamily familyForName(const QString &name, const QString &nameFilter)
{
    const bool accepted = nameFilter.isEmpty() || name.compare(nameFilter, Qt::CaseInsensitive) == 0;
    if (!accepted)
        return devicefamily::None;
    for (const familyrow &row : families())
        if (accepts(row, name))
            return row.id;
    return devicefamily::None;
}

bool familyAccepts(devicefamily family, const QString &name)
{
    const familyrow *row = familyRow(family);
    return row && accepts(*row, name);
}

QString familyName(devicefamily family)
{
    const familyrow *row = familyRow(family);
    return row ? row->driverName : QString();
}
