// Workout journals as the next start finds them: the bytes become a file that journal reads,
// and the workout it reads becomes the FIT and TCX files the recorder would write. What it reads
// must be what a journal can hold, its counts must add up, and a journal written of it must read
// back the same, value for value.
#include "fitencoder.h"
#include "fuzzsupport.h"
#include "journal.h"
#include "tcxwriter.h"
#include "workoutrecorder.h"

#include <QFileInfo>

#include <cmath>

namespace {
// A large input is read, and its counts checked; the files and the journal written again are
// made of the smaller ones, which go through every path of the writers many times faster.
constexpr size_t writtenBelowBytes = 64 * 1024;

bool finite(const workoutsample &s)
{
    return std::isfinite(s.elapsed) && std::isfinite(s.speedKmh) && std::isfinite(s.distanceKm) &&
           std::isfinite(s.inclination) && std::isfinite(s.elevationGain) && std::isfinite(s.calories);
}

bool same(const workoutsample &a, const workoutsample &b)
{
    return a.timeMs == b.timeMs && a.elapsed == b.elapsed && a.speedKmh == b.speedKmh && a.distanceKm == b.distanceKm &&
           a.inclination == b.inclination && a.elevationGain == b.elevationGain && a.cadence == b.cadence &&
           a.power == b.power && a.resistance == b.resistance && a.heart == b.heart && a.calories == b.calories;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = fuzzsupport::scratchFile(data, size, QStringLiteral("journal"));
    workout w;
    int damaged = -1;
    int lines = -1;
    const bool isJournal = journal::read(name, &w, &damaged, &lines);
    const QByteArray bytes = fuzzsupport::bytes(data, size);
    const int firstEnd = bytes.indexOf('\n');
    FUZZ_CHECK(isJournal == (firstEnd < 0 ? bytes : bytes.left(firstEnd)).trimmed().startsWith("kestrun-workout 1"));
    if (!isJournal) {
        FUZZ_CHECK(w.samples.isEmpty());
        return 0;
    }
    FUZZ_CHECK(damaged >= 0 && damaged <= lines);
    // Every line that is not damaged is a sample; a damaged one may still be (its numbers as 0).
    FUZZ_CHECK(w.samples.size() <= lines && w.samples.size() >= lines - damaged);
    for (const workoutsample &s : w.samples)
        FUZZ_CHECK(s.timeMs > 0 && finite(s));
    if (size >= writtenBelowBytes)
        return 0;

    // The files the next start makes of it.
    const workout t = workoutrecorder::trimmed(w);
    const QByteArray fit = fitencoder::encode(t);
    FUZZ_CHECK(fit.isEmpty() == t.samples.isEmpty());
    if (!fit.isEmpty()) {
        FUZZ_CHECK(fit.mid(8, 4) == ".FIT");
        // The closing CRC makes the whole file's CRC 0.
        FUZZ_CHECK(fitencoder::crc(fit.constData(), fit.size()) == 0);
    }
    FUZZ_CHECK(tcxwriter::write(t).isEmpty() == t.samples.isEmpty());

    // Written as a journal again, it reads back as it was.
    const workout &some = w;
    const QString again = QFileInfo(name).absolutePath() + QStringLiteral("/again.journal");
    journal out;
    FUZZ_CHECK(out.open(again, some.bike));
    for (const workoutsample &s : some.samples)
        FUZZ_CHECK(out.append(s));
    FUZZ_CHECK(out.close());
    workout back;
    int backDamaged = -1;
    int backLines = -1;
    FUZZ_CHECK(journal::read(again, &back, &backDamaged, &backLines));
    FUZZ_CHECK(backDamaged == 0 && backLines == some.samples.size() && back.bike == some.bike);
    FUZZ_CHECK(back.samples.size() == some.samples.size());
    for (int i = 0; i < some.samples.size(); ++i)
        FUZZ_CHECK(same(back.samples.at(i), some.samples.at(i)));
    FUZZ_CHECK(out.remove());
    return 0;
}
