// The settings file as start-up reads it (the dashboard's settings page writes it, and users edit
// it by hand): the bytes become the file, and the limits, the centrals and the strap taken from
// it are each usable or left out.
#include "fuzzsupport.h"
#include "startsettings.h"

#include <QFile>
#include <QSettings>

#include <cmath>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::application();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString name = fuzzsupport::scratchFile(data, size, QStringLiteral("conf"));
    const startsettings s = startsettings::read(QSettings(name, QSettings::IniFormat));
    const requestlimits &l = s.limits;
    FUZZ_CHECK(l.maxSpeed == -1 || (std::isfinite(l.maxSpeed) && l.maxSpeed >= 1 && l.maxSpeed <= 1000));
    FUZZ_CHECK(l.maxIncline == -1 || (std::isfinite(l.maxIncline) && l.maxIncline >= 0 && l.maxIncline <= 1000));
    FUZZ_CHECK(l.maxResistance == -1 || (l.maxResistance >= 1 && l.maxResistance <= 1000));
    for (const QBluetoothAddress &a : s.allowed.addresses)
        FUZZ_CHECK(!a.isNull());
    FUZZ_CHECK(s.heartStrap == s.heartStrap.trimmed());
    return 0;
}
