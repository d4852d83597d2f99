#include "hexbytes.h"

QByteArray hex(const char *h)
{
    return QByteArray::fromHex(h);
}
