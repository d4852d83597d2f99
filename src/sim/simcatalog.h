#pragma once

#include <QString>
#include <QStringList>

class simradio;

// The simulated set-ups that -simulate can put on the air.
class simcatalog
{
public:
    static QStringList names();
    static bool contains(const QString &name);
    // Puts the named machine (and the simulated training application) on the air.
    static bool start(const QString &name, simradio *air);
};
