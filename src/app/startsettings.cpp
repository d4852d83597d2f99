#include "startsettings.h"

#include "options.h"

#include <QSettings>

startsettings startsettings::read(const QSettings &settings)
{
    startsettings s;
    auto limit = [&](const char *key, double lowest, double step) {
        const QString text = settings.value(QString::fromLatin1(key)).toString().trimmed();
        if (text.isEmpty())
            return -1.0;
        const double v = readLimit(text.toUtf8().constData(), lowest, step);
        if (v < 0)
            s.limitNotes << qMakePair(QString::fromLatin1(key), QStringLiteral("setting ") + QString::fromLatin1(key) +
                                                                    QStringLiteral(" is not a usable limit, ignored: ") +
                                                                    text);
        return v;
    };
    s.limits.maxSpeed = limit("max_speed", 1, 0.1);
    s.limits.maxIncline = limit("max_incline", 0, 0.1);
    s.limits.maxResistance = int(limit("max_resistance", 1, 1));

    QStringList bad;
    s.allowed = centralallowlist::fromSetting(settings.value(QStringLiteral("allow_central")).toString(), &bad);
    for (const QString &item : qAsConst(bad))
        s.allowNotes << QStringLiteral("setting allow_central: not a Bluetooth address, left out: ") + item;

    s.heartStrap = settings.value(QStringLiteral("heart_strap")).toString().trimmed();
    return s;
}
