#pragma once

// What the fuzz targets share: a Qt application for the ones that need an event loop, a scratch
// file for the readers that only take a file name, and a check that stops the run when a result
// breaks what the format allows.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>

// Stops the run (libFuzzer records the input as a crash) when cond is false.
#define FUZZ_CHECK(cond)                                                                                               \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            fuzzsupport::fail(#cond, __FILE__, __LINE__);                                                              \
    } while (0)

class simradio;
class trainrow;

namespace fuzzsupport {
[[noreturn]] void fail(const char *what, const char *file, int line);

QByteArray bytes(const uint8_t *data, size_t size);

// A QCoreApplication for the whole run, with settings kept away from the user's own.
void application();

// The application, and a simulated air without latency installed as the radio, for the whole run.
simradio *instantAir();

// Runs the event loop until done() holds; stops the run if it does not within a generous bound,
// which only a lost request or a hang can exceed.
void waitFor(const std::function<bool()> &done, const char *what);

// A program's rows as a Domyos treadmill receives them: the driver passes each row's speed and
// inclination unchanged into its target frame, which must carry each value the field can hold
// with its sign, and 0 for any other.
void checkTreadmillTargets(const QList<trainrow> &rows);

// Writes the bytes into this process's scratch file with the given suffix and returns its name.
QString scratchFile(const uint8_t *data, size_t size, const QString &suffix);

// The readers' limits are far above what a seed may hold, so an input may ask to be grown: one
// that begins "#grow N\n" is HEAD "\n" UNIT "\n" TAIL, and becomes HEAD, UNIT N times, TAIL
// (at most maxGrown bytes). Any other input is itself.
constexpr int maxGrown = 8 * 1024 * 1024;
QByteArray grown(const uint8_t *data, size_t size);
} // namespace fuzzsupport
