#pragma once

#include <QByteArray>

// Bytes written as the tests read them: "0814000000000000".
QByteArray hex(const char *h);
