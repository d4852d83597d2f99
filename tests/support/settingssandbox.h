#pragma once

#include <QTemporaryDir>

// Points the settings store at a fresh folder of its own. Create it as a global of the test, so
// it is in place before anything reads a setting and the user's own settings are never touched.
class settingssandbox
{
public:
    settingssandbox();
    QString path() const { return dir.path(); }

private:
    QTemporaryDir dir;
};
