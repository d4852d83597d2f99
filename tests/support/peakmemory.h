#pragma once

#include <QtGlobal>

// The most memory this process has held at once (its peak resident set), in kB, measured from
// the last reset. False from reset() when the system keeps no such figure or cannot reset it.
namespace peakmemory {
bool reset();
qint64 peakKb();
} // namespace peakmemory
