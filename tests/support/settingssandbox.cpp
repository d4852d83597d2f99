#include "settingssandbox.h"

#include <QtGlobal>

settingssandbox::settingssandbox()
{
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
}
