// Training-program files as the user interfaces open them: the bytes (grown, when they ask to be,
// past the reader's limits) become a file that trainprogram reads. What it reads must be sane,
// must reach a treadmill's target frame intact, and a program saved and read again must keep its
// rows; what it refuses gives no rows and a reason, and what loads is a program the machines take.
#include "fuzzsupport.h"
#include "programfile.h"
#include "requestlimits.h"
#include "trainprogram.h"

#include <cmath>

namespace {
void checkRows(const QList<trainrow> &rows)
{
    FUZZ_CHECK(rows.size() <= trainprogram::maxRows);
    for (const trainrow &r : rows) {
        FUZZ_CHECK(r.seconds() >= 0 && r.seconds() < 86400);
        FUZZ_CHECK(std::isfinite(r.speed) && std::isfinite(r.inclination));
    }
}

bool near(double a, double b)
{
    // Saved with six significant digits.
    return std::fabs(a - b) <= 1e-5 * std::fmax(1.0, std::fabs(a));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static trainprogram *program = new trainprogram({}, nullptr);
    const QByteArray doc = fuzzsupport::grown(data, size);
    const QString name = fuzzsupport::scratchFile(reinterpret_cast<const uint8_t *>(doc.constData()),
                                                  size_t(doc.size()), QStringLiteral("xml"));
    QString error;
    const QList<trainrow> rows = trainprogram::loadRows(name, &error);
    FUZZ_CHECK(error.isEmpty() || rows.isEmpty());
    checkRows(rows);
    fuzzsupport::checkTreadmillTargets(rows);

    // What the user interfaces install: refused with a reason, or rows every machine takes.
    const programfile file = programfile::read(name, programfile::Program, requestlimits());
    FUZZ_CHECK(file.error.isEmpty() || file.rows.isEmpty());
    if (!error.isEmpty())
        FUZZ_CHECK(file.error == error);
    else if (file.error.isEmpty())
        FUZZ_CHECK(file.rows.size() == rows.size());
    else
        FUZZ_CHECK(!rows.isEmpty() && file.error.startsWith(QStringLiteral("row ")));
    for (const trainrow &r : file.rows)
        FUZZ_CHECK(requestlimits::speedPossible(r.speed) && requestlimits::inclinePossible(r.inclination));
    FUZZ_CHECK(file.speedNotes.size() == file.rows.size() && file.inclinationNotes.size() == file.rows.size());

    program->rows = rows;
    program->baseRows = rows;
    FUZZ_CHECK(program->duration().isValid());
    const double km = program->totalDistance();
    FUZZ_CHECK(!std::isnan(km));

    const QString saved = name + QStringLiteral(".saved.xml");
    program->save(saved);
    QString againError;
    const QList<trainrow> again = trainprogram::loadRows(saved, &againError);
    // A program written within the limits reads back within them.
    FUZZ_CHECK(againError.isEmpty());
    FUZZ_CHECK(again.size() == rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        FUZZ_CHECK(again.at(i).seconds() == rows.at(i).seconds());
        FUZZ_CHECK(again.at(i).forcespeed == rows.at(i).forcespeed);
        FUZZ_CHECK(near(again.at(i).speed, rows.at(i).speed));
        FUZZ_CHECK(near(again.at(i).inclination, rows.at(i).inclination));
    }
    return 0;
}
