#include "devicefamily.h"

devicefamily familyForName(const QString &name, const QString &nameFilter)
{
    const bool accepted = nameFilter.isEmpty() || name.compare(nameFilter, Qt::CaseInsensitive) == 0;
    if (!accepted)
        return devicefamily::None;
    // Our own bridges advertise as PaceRelay; a bike's name also starts with "Domyos".
    const bool bridge = name.startsWith(QStringLiteral("PaceRelay"));
    if (name.startsWith(QStringLiteral("Domyos-Bike")) && !bridge)
        return devicefamily::DomyosBike;
    if (name.startsWith(QStringLiteral("Domyos")) && !bridge)
        return devicefamily::DomyosTreadmill;
    if (name.startsWith(QStringLiteral("ECH-SPORT")))
        return devicefamily::EchelonConnectSport;
    if (name.startsWith(QStringLiteral("TRX ROUTE KEY")))
        return devicefamily::ToorxTreadmill;
    if (name.startsWith(QStringLiteral("TOORX")))
        return devicefamily::TrxAppGateUsbTreadmill;
    return devicefamily::None;
}

QString familyName(devicefamily family)
{
    switch (family) {
    case devicefamily::DomyosBike:
        return QStringLiteral("domyosbike");
    case devicefamily::DomyosTreadmill:
        return QStringLiteral("domyostreadmill");
    case devicefamily::EchelonConnectSport:
        return QStringLiteral("echelonconnectsport");
    case devicefamily::ToorxTreadmill:
        return QStringLiteral("toorxtreadmill");
    case devicefamily::TrxAppGateUsbTreadmill:
        return QStringLiteral("trxappgateusbtreadmill");
    case devicefamily::None:
        break;
    }
    return QString();
}
