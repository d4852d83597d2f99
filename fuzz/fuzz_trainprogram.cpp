// Training-program files as the user interfaces open them: the bytes become a file that
// trainprogram reads. What it reads must be sane, must reach a treadmill's target frame intact,
// and a program saved and read again must keep its rows.
#include "fuzzsupport.h"
#include "trainprogram.h"

#include <cmath>

namespace {
void checkRows(const QList<trainrow> &rows)
{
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
    const QString name = fuzzsupport::scratchFile(data, size, QStringLiteral("xml"));
    const QList<trainrow> rows = trainprogram::loadRows(name);
    checkRows(rows);
    fuzzsupport::checkTreadmillTargets(rows);

    program->rows = rows;
    program->baseRows = rows;
    FUZZ_CHECK(program->duration().isValid());
    const double km = program->totalDistance();
    FUZZ_CHECK(!std::isnan(km));

    const QString saved = name + QStringLiteral(".saved.xml");
    program->save(saved);
    const QList<trainrow> again = trainprogram::loadRows(saved);
    FUZZ_CHECK(again.size() == rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        FUZZ_CHECK(again.at(i).seconds() == rows.at(i).seconds());
        FUZZ_CHECK(again.at(i).forcespeed == rows.at(i).forcespeed);
        FUZZ_CHECK(near(again.at(i).speed, rows.at(i).speed));
        FUZZ_CHECK(near(again.at(i).inclination, rows.at(i).inclination));
    }
    return 0;
}
