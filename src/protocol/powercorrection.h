#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// What the power a bike reports is corrected by before it is published and recorded: nothing, a
// steady factor (-power-scale), or a factor for each resistance level (-power-table), for
// machines whose power is off by a known amount.
//
// A table is text, one level and its factor to a line, separated by blanks; '#' starts a comment
// and blank lines are left out:
//
//     # level  factor
//     1        0.90
//     8        1.05
//     16       1.20
//
// Levels are whole numbers from 0 to 100, each at most once, in any order; between two levels
// the factor goes in a straight line, below the first and above the last it is theirs. Every
// factor, and the steady one, is from 0.5 to 2.0.
class powercorrection
{
public:
    static constexpr double lowestFactor = 0.5;
    static constexpr double highestFactor = 2.0;
    static constexpr int highestLevel = 100;
    // What a table may hold: more is no table a person wrote.
    static constexpr int maxRows = 101;
    static constexpr int maxLineLength = 200;
    static constexpr qint64 maxBytes = 65536;

    // None: the machine's power as it is.
    powercorrection() = default;
    // Null, with the reason in error, for a factor out of range.
    static powercorrection scale(double factor, QString *error = nullptr);
    // The table of text; null, with the reason naming the line in error, for one that is not.
    // source names it in text().
    static powercorrection table(const QByteArray &text, const QString &source, QString *error);

    // A factor or a table was given (a factor of 1 too).
    bool any() const { return given; }
    double factor(int resistance) const;
    // The watts as published: rounded to the nearest, held to what the fields hold.
    int corrected(int watts, int resistance) const;
    // What the log and the workout files say, the option with its value: "-power-scale 1.1",
    // "-power-table FILE (3 levels)"; empty for none.
    QString text() const;

private:
    bool given = false;
    double steady = 1.0;
    // Levels and factors, by level.
    QList<QPair<int, double>> rows;
    QString source;
};
