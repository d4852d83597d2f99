#include "virtualrig.h"

debuglines::debuglines(QObject *source)
{
    if (source)
        listen(source);
}

void debuglines::listen(QObject *source)
{
    connect(source, SIGNAL(debug(QString)), this, SLOT(add(QString)));
}

int debuglines::count(const QString &line) const
{
    return int(lines.count(line));
}

int debuglines::countStartingWith(const QString &prefix) const
{
    int n = 0;
    for (const QString &l : lines)
        if (l.startsWith(prefix))
            ++n;
    return n;
}

bool paceRelayRecord(const QLowEnergyAdvertisingData &a)
{
    return a.discoverability() == QLowEnergyAdvertisingData::DiscoverabilityGeneral && a.includePowerLevel() &&
           a.localName() == QStringLiteral("PaceRelay") && a.manufacturerData().isEmpty() && a.rawData().isEmpty();
}

QByteArray exactrequests::make(quint8 op, int length)
{
    storage.emplace_back(new char[length > 0 ? length : 1]);
    char *p = storage.back().get();
    for (int i = 0; i < length; ++i)
        p[i] = char(i == 0 ? op : quint8(op * 31 + i * 17));
    return QByteArray::fromRawData(length > 0 ? p : nullptr, length);
}
