#pragma once

#include <QString>
#include <QStringList>

// The machine families (the rows of the table of families, families.h).
enum class devicefamily
{
    None,
    DomyosBike,
    DomyosTreadmill,
    EchelonConnectSport,
    ToorxTreadmill,
    TrxAppGateUsbTreadmill,
    // Told by their service, not their name.
    FtmsTreadmill,
    FtmsBike,
    FtmsRower,
    FtmsCrossTrainer,
    PowerSensor,
    CadenceSensor
};

// How a family's machines are told by their advertised name: it starts with the prefix, compared
// case-sensitively, and with none of the exclusions. An empty rule takes no name.
struct namerule
{
    QString prefix;
    QStringList excluded;

    bool accepts(const QString &name) const;
};
