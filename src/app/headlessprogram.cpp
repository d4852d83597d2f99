#include "headlessprogram.h"

#include "bluetooth.h"
#include "programfile.h"
#include "requestlimits.h"
#include "trainprogram.h"

#include <QDebug>
#include <QFileInfo>

std::unique_ptr<headlessprogram> headlessprogram::load(const QString &filename, const requestlimits &limits,
                                                       QString &error)
{
    const QString name = QStringLiteral("-train ") + filename + QStringLiteral(": ");
    const programfile::kind type = programfile::kindOf(filename);
    if (type == programfile::None) {
        error = name + QStringLiteral("neither a program (.xml) nor a GPX track (.gpx)");
        return nullptr;
    }
    const programfile file = programfile::read(filename, type, limits);
    if (!file.readable)
        error = name + QStringLiteral("the file cannot be read");
    else if (!file.error.isEmpty())
        error = name + file.error;
    else if (file.rows.isEmpty())
        error = name + QStringLiteral("no rows could be read from it");
    if (!error.isEmpty())
        return nullptr;
    qDebug().noquote() << "trainprogram" << filename << "loaded:" << file.rows.size() << "rows";
    const QString held = file.summary();
    if (!held.isEmpty())
        qDebug().noquote() << "trainprogram" << held;
    return std::unique_ptr<headlessprogram>(new headlessprogram(file.rows));
}

headlessprogram::headlessprogram(const QList<trainrow> &rows) : rows(rows)
{}

headlessprogram::~headlessprogram() = default;

void headlessprogram::attach(bluetooth *manager)
{
    running.reset(new trainprogram(rows, manager));
    trainprogram *p = running.get();
    QObject::connect(manager, &bluetooth::deviceConnected, p, &trainprogram::trainProgramSignals);
    p->trainProgramSignals();
}
