#pragma once

#include "centralallowlist.h"
#include "requestlimits.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class QSettings;

// What start-up takes from the settings file (the dashboard's settings page writes it) where the
// command line gives nothing. A value that is not a usable one is left out, and notes say so.
struct startsettings
{
    // The limits of "max_speed", "max_incline" and "max_resistance"; -1 for each that is missing
    // or unusable.
    requestlimits limits;
    // The centrals of "allow_central".
    centralallowlist allowed;
    // The strap of "heart_strap", trimmed; empty for none.
    QString heartStrap;
    // What was left out of the limits, under the key, and of the centrals.
    QList<QPair<QString, QString>> limitNotes;
    QStringList allowNotes;

    static startsettings read(const QSettings &settings);
};
