#pragma once

#include <QString>

// The machine families, recognised by the start of the advertised name (the rows of families.h).
enum class devicefamily { None, DomyosBike, DomyosTreadmill, EchelonConnectSport, ToorxTreadmill, TrxAppGateUsbTreadmill };

// The first rule that matches the name wins; nameFilter, when not empty, must equal the whole
// name ignoring case. The prefix tests themselves are case-sensitive.
devicefamily familyForName(const QString &name, const QString &nameFilter);
// The family's own rule alone, as its driver checks the name it is handed: neither the name
// filter nor the rules tried before it (a Domyos-Bike name passes the Domyos treadmill's rule).
bool familyAccepts(devicefamily family, const QString &name);
// The driver's class name; empty for None.
QString familyName(devicefamily family);
