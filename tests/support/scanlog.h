#pragma once

#include <QList>
#include <QStringList>

// The pause the manager logged before each of its scans, in order (0: the scan started at once).
QList<int> scanPauses(const QStringList &lines);
