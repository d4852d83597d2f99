#include "powercorrection.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {
bool inRange(double f)
{
    return std::isfinite(f) && f >= powercorrection::lowestFactor && f <= powercorrection::highestFactor;
}

QString range()
{
    return QString::number(powercorrection::lowestFactor) + QStringLiteral(" to ") +
           QString::number(powercorrection::highestFactor);
}

void say(QString *error, const QString &why)
{
    if (error)
        *error = why;
}
} // namespace

powercorrection powercorrection::scale(double factor, QString *error)
{
    powercorrection p;
    if (!inRange(factor)) {
        say(error,
            QStringLiteral("the factor is from ") + range() + QStringLiteral(", not ") + QString::number(factor));
        return powercorrection();
    }
    p.steady = factor;
    p.given = true;
    return p;
}

powercorrection powercorrection::table(const QByteArray &text, const QString &name, QString *error)
{
    if (text.size() > maxBytes) {
        say(error, QStringLiteral("longer than ") + QString::number(maxBytes) + QStringLiteral(" bytes"));
        return powercorrection();
    }
    powercorrection p;
    const QList<QByteArray> lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const QString at = QStringLiteral("line ") + QString::number(i + 1) + QStringLiteral(": ");
        QByteArray line = lines.at(i);
        if (line.size() > maxLineLength) {
            say(error,
                at + QStringLiteral("longer than ") + QString::number(maxLineLength) + QStringLiteral(" characters"));
            return powercorrection();
        }
        const int hash = line.indexOf('#');
        if (hash >= 0)
            line.truncate(hash);
        const QStringList words = QString::fromUtf8(line).split(QRegExp(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        if (words.size() != 2) {
            say(error, at + QStringLiteral("a level and a factor, not \"") + words.join(QLatin1Char(' ')) +
                           QStringLiteral("\""));
            return powercorrection();
        }
        bool levelOk = false;
        bool factorOk = false;
        const int level = words.at(0).toInt(&levelOk);
        const double factor = words.at(1).toDouble(&factorOk);
        if (!levelOk || level < 0 || level > highestLevel) {
            say(error, at + QStringLiteral("the level is a whole number from 0 to ") + QString::number(highestLevel) +
                           QStringLiteral(", not \"") + words.at(0) + QStringLiteral("\""));
            return powercorrection();
        }
        if (!factorOk || !inRange(factor)) {
            say(error, at + QStringLiteral("the factor is from ") + range() + QStringLiteral(", not \"") + words.at(1) +
                           QStringLiteral("\""));
            return powercorrection();
        }
        for (const QPair<int, double> &row : qAsConst(p.rows)) {
            if (row.first == level) {
                say(error, at + QStringLiteral("level ") + QString::number(level) + QStringLiteral(" is given twice"));
                return powercorrection();
            }
        }
        if (p.rows.size() >= maxRows) {
            say(error, at + QStringLiteral("more than ") + QString::number(maxRows) + QStringLiteral(" levels"));
            return powercorrection();
        }
        p.rows.append(qMakePair(level, factor));
    }
    if (p.rows.isEmpty()) {
        say(error, QStringLiteral("no level in it"));
        return powercorrection();
    }
    std::sort(p.rows.begin(), p.rows.end());
    p.source = name;
    p.given = true;
    return p;
}

double powercorrection::factor(int resistance) const
{
    if (rows.isEmpty())
        return steady;
    if (resistance <= rows.first().first)
        return rows.first().second;
    if (resistance >= rows.last().first)
        return rows.last().second;
    for (int i = 1; i < rows.size(); ++i) {
        const QPair<int, double> &above = rows.at(i);
        if (resistance > above.first)
            continue;
        const QPair<int, double> &below = rows.at(i - 1);
        const double t = double(resistance - below.first) / double(above.first - below.first);
        return below.second + t * (above.second - below.second);
    }
    return rows.last().second;
}

int powercorrection::corrected(int watts, int resistance) const
{
    if (!any())
        return watts;
    const double v = std::floor(watts * factor(resistance) + 0.5);
    return int(qBound(0.0, v, 65535.0));
}

QString powercorrection::text() const
{
    if (!rows.isEmpty())
        return QStringLiteral("-power-table ") + source + QStringLiteral(" (") + QString::number(rows.size()) +
               (rows.size() == 1 ? QStringLiteral(" level)") : QStringLiteral(" levels)"));
    if (given)
        return QStringLiteral("-power-scale ") + QString::number(steady);
    return QString();
}
