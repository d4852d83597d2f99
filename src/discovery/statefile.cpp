#include "statefile.h"

#include "requestlimits.h"

#include <QXmlStreamReader>

namespace {
// A value no belt takes is dropped, said with the reason; one within the machine's range is held
// to the user's limits, since the bridge resumes at it. A missing attribute reads as 0.
void take(const QXmlStreamAttributes &a, const QString &name, bool speed, const requestlimits &limits, bool &has,
          double &value, QStringList &warnings)
{
    if (!a.hasAttribute(name)) {
        has = true;
        value = 0;
        return;
    }
    const QString text = a.value(name).toString();
    bool parsed = false;
    const double v = text.toDouble(&parsed);
    if (!parsed || !(speed ? requestlimits::speedPossible(v) : requestlimits::inclinePossible(v))) {
        const QString range = speed ? QStringLiteral("a speed from 0 to %1 km/h").arg(requestlimits::machineMaxSpeed)
                                    : QStringLiteral("an inclination from %1 to %2 %")
                                          .arg(requestlimits::machineMinIncline)
                                          .arg(requestlimits::machineMaxIncline);
        warnings << QStringLiteral("status.xml: ") + name + QStringLiteral(" \"") + text.left(40) +
                        QStringLiteral("\" dropped, the machine takes ") + range;
        return;
    }
    QString held;
    value = speed ? limits.speed(v, held) : limits.incline(v, held);
    has = true;
    if (!held.isEmpty())
        warnings << QStringLiteral("status.xml: ") + held;
}
} // namespace

statefile::reading statefile::parse(const QByteArray &bytes, const requestlimits &limits)
{
    reading r;
    if (bytes.size() > maxBytes) {
        r.warnings << QStringLiteral("status.xml is not the program's state file (larger than %1 bytes), not read")
                          .arg(maxBytes);
        return r;
    }
    QXmlStreamReader xml(bytes);
    QList<pair> found;
    QStringList warnings;
    int depth = 0;
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++depth > maxDepth) {
                r.warnings << QStringLiteral("status.xml nests deeper than %1 levels, not read").arg(maxDepth);
                return r;
            }
            // Whatever the root is called; only its own children count.
            if (depth == 2 && xml.name() == QLatin1String("Treadmill")) {
                const QXmlStreamAttributes a = xml.attributes();
                pair p;
                take(a, QStringLiteral("Speed"), true, limits, p.hasSpeed, p.speed, warnings);
                take(a, QStringLiteral("Incline"), false, limits, p.hasInclination, p.inclination, warnings);
                found << p;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // A document that does not parse changes nothing.
    if (xml.hasError())
        return r;
    r.read = true;
    r.pairs = found;
    r.warnings = warnings;
    return r;
}
