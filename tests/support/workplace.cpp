#include "workplace.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

void useOwnSettings(const QString &applicationName)
{
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("Moorvale"));
    QCoreApplication::setApplicationName(applicationName);
}

bool workplace::enter()
{
    if (!dir.isValid())
        return false;
    QDir::setCurrent(dir.path());
    return true;
}
