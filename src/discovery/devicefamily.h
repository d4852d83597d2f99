#pragma once

#include <QString>

// The machine families, recognised by the start of the advertised name.
enum class devicefamily { None, DomyosBike, DomyosTreadmill, EchelonConnectSport, ToorxTreadmill, TrxAppGateUsbTreadmill };

// The first rule that matches the name wins; nameFilter, when not empty, must equal the whole
// name ignoring case. The prefix tests themselves are case-sensitive.
devicefamily familyForName(const QString &name, const QString &nameFilter);
QString familyName(devicefamily family);
