#include "programprogress.h"

#include "trainprogram.h"

#include <cmath>
#include <limits>

programprogress programprogress::of(const trainprogram *program)
{
    programprogress p;
    if (!program || program->rows.isEmpty())
        return p;
    const QList<trainrow> &rows = program->rows;
    p.loaded = true;
    p.ended = program->ended;

    // The scheduler moves on only into a row that has a length; the first that has none ends it.
    int effective = 1;
    while (effective < rows.size() && rows.at(effective).seconds() > 0)
        ++effective;
    const int index = qMin(int(program->currentRow), effective - 1);
    p.rows = effective;
    p.row = index + 1;
    p.current = rows.at(index);
    p.running = program->started && !program->ended && program->enabled && int(program->currentRow) < rows.size();

    const int length = p.current.seconds();
    if (length == 0) {
        // A row of no length is never over.
        p.rowLeft = -1;
        p.programLeft = -1;
    } else if (p.ended) {
        p.rowLeft = 0;
        p.programLeft = 0;
    } else {
        p.rowLeft = qMax(0, length - int(program->rowElapsedSeconds));
        p.programLeft = p.rowLeft;
        for (int i = index + 1; i < effective; ++i)
            p.programLeft += rows.at(i).seconds();
    }
    if (!p.ended && index + 1 < effective) {
        p.hasNext = true;
        p.next = rows.at(index + 1);
    }

    if (p.ended) {
        p.distanceLeftKm = 0;
    } else if (p.rowLeft >= 0) {
        double km = p.current.forcespeed ? p.current.speed * p.rowLeft / 3600.0 : -1;
        for (int i = index + 1; i < effective && km >= 0; ++i) {
            const trainrow &r = rows.at(i);
            km = r.forcespeed ? km + r.speed * r.seconds() / 3600.0 : -1;
        }
        p.distanceLeftKm = km;
    }
    return p;
}

double programprogress::targetSpeed() const
{
    // A row whose speed is 0 sends none, as the scheduler does.
    if (!running || !current.forcespeed || current.speed == 0)
        return std::numeric_limits<double>::quiet_NaN();
    return current.speed;
}

double programprogress::targetInclination() const
{
    return running ? current.inclination : std::numeric_limits<double>::quiet_NaN();
}

QString programprogress::clock(int seconds)
{
    if (seconds < 0)
        return QStringLiteral("--");
    const int h = seconds / 3600;
    const int m = seconds / 60 % 60;
    const int s = seconds % 60;
    const QString mmss =
        QStringLiteral("%1:%2").arg(m, h ? 2 : 1, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return h ? QString::number(h) + QLatin1Char(':') + mmss : mmss;
}

QString programprogress::targets(const trainrow &r, double milesPerKm)
{
    // To a tenth, without a trailing ".0".
    const auto tenth = [](double v) { return QString::number(std::round(v * 10) / 10, 'g', 6); };
    const QString incline = tenth(r.inclination) + QStringLiteral(" %");
    if (!r.forcespeed || r.speed == 0)
        return incline;
    const QString unit = milesPerKm == 1.0 ? QStringLiteral(" km/h, ") : QStringLiteral(" mi/h, ");
    return tenth(r.speed * milesPerKm) + unit + incline;
}
