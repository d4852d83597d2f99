#include "centralallowlist.h"

#include <QRegularExpression>

bool centralallowlist::allows(const QBluetoothAddress &central) const
{
    if (!any())
        return true;
    return !central.isNull() && addresses.contains(central);
}

QString centralallowlist::text() const
{
    QStringList out;
    for (const QBluetoothAddress &a : addresses)
        out << a.toString();
    return out.join(QStringLiteral(", "));
}

QBluetoothAddress centralallowlist::readAddress(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    if (!form.match(text).hasMatch())
        return QBluetoothAddress();
    return QBluetoothAddress(text);
}

centralallowlist centralallowlist::fromSetting(const QString &text, QStringList *bad)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    centralallowlist list;
    for (const QString &item : text.split(separators, Qt::SkipEmptyParts)) {
        const QBluetoothAddress a = readAddress(item);
        if (a.isNull()) {
            if (bad)
                *bad << item;
        } else if (!list.addresses.contains(a)) {
            list.addresses << a;
        }
    }
    return list;
}
