#include "fuzzsupport.h"

#include "radio.h"
#include "simradio.h"

#include "domyosframes.h"
#include "trainrow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fuzzsupport {
void fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "check failed: %s (%s:%d)\n", what, file, line);
    std::abort();
}

QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<int>(size));
}

void application()
{
    static int argc = 1;
    static char name[] = "kestrun-fuzz";
    static char *argv[] = {name, nullptr};
    if (QCoreApplication::instance())
        return;
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("kestrun-fuzz"));
    QCoreApplication::setApplicationName(QStringLiteral("kestrun-fuzz"));
    // Alive for the whole process, as in the program.
    new QCoreApplication(argc, argv);
}

simradio *instantAir()
{
    application();
    auto *air = new simradio;
    radio::install(air);
    air->setLatency(0);
    return air;
}

void waitFor(const std::function<bool()> &done, const char *what)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 20000)
            fail(what, __FILE__, __LINE__);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

namespace {
// A target the 16-bit field of tenths holds keeps its sign; one far outside it is sent as 0.
// Near the ends truncation decides, and nothing is claimed.
void checkTarget(double value, int16_t raw, const char *what)
{
    const double a = std::fabs(value);
    if (a >= 0.1 && a <= 3276.0 && (value > 0) != (raw > 0))
        fail(what, __FILE__, __LINE__);
    if ((a >= 3277.0 || std::isnan(value)) && raw != 0)
        fail(what, __FILE__, __LINE__);
}
} // namespace

void checkTreadmillTargets(const QList<trainrow> &rows)
{
    // The first rows are enough: every row takes the same road.
    for (int i = 0; i < rows.size() && i < 64; ++i) {
        const trainrow &r = rows.at(i);
        const QByteArray f = domyosframes::speedInclineFrame(r.speed, r.inclination);
        if (f.size() != 23 || !domyosframes::checksumValid(f))
            fail("target frame malformed", __FILE__, __LINE__);
        checkTarget(r.speed, domyosframes::targetSpeedRaw(f), "target speed not as the row says");
        checkTarget(r.inclination, domyosframes::targetInclineRaw(f), "target incline not as the row says");
    }
}

QString scratchFile(const uint8_t *data, size_t size, const QString &suffix)
{
    // Under TMPDIR, which scripts/fuzz points into memory and removes after the run. Removed here
    // too when a run ends normally; after a crash the input is in libFuzzer's artifact anyway.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/kestrun-fuzz-XXXXXX"));
    static QHash<QString, QString> names;
    QString &name = names[suffix];
    if (name.isEmpty())
        name = dir.filePath(QStringLiteral("input.") + suffix);
    QFile f(name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        fail("scratch file cannot be written", __FILE__, __LINE__);
    if (size > 0 && f.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size)) != qint64(size))
        fail("scratch file cannot be written", __FILE__, __LINE__);
    f.close();
    return name;
}
QByteArray grown(const uint8_t *data, size_t size)
{
    const QByteArray input = bytes(data, size);
    if (!input.startsWith("#grow "))
        return input;
    const int header = input.indexOf('\n');
    const int head = header < 0 ? -1 : input.indexOf('\n', header + 1);
    const int unit = head < 0 ? -1 : input.indexOf('\n', head + 1);
    if (unit < 0)
        return input;
    bool ok = false;
    const qint64 count = input.mid(6, header - 6).trimmed().toLongLong(&ok);
    const QByteArray part = input.mid(head + 1, unit - head - 1);
    if (!ok || count < 0)
        return input;
    QByteArray out = input.mid(header + 1, head - header - 1);
    const QByteArray tail = input.mid(unit + 1);
    const qint64 room = maxGrown - out.size() - tail.size();
    const qint64 times = part.isEmpty() || room <= 0 ? 0 : std::min<qint64>(count, room / part.size());
    out.reserve(int(out.size() + times * part.size() + tail.size()));
    for (qint64 i = 0; i < times; ++i)
        out += part;
    out += tail;
    return out;
}
} // namespace fuzzsupport
