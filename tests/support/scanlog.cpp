#include "scanlog.h"

#include <QRegularExpression>

QList<int> scanPauses(const QStringList &lines)
{
    static const QRegularExpression scan(QStringLiteral("BTLE scanning starts, attempt \\d+(, after (\\d+) ms)?"));
    QList<int> pauses;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = scan.match(line);
        if (m.hasMatch())
            pauses << m.captured(2).toInt();
    }
    return pauses;
}
