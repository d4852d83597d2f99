#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every message the process logs while it exists, so tests can check log lines.
class logcapture
{
public:
    logcapture();
    ~logcapture();

    QStringList lines() const;
    bool contains(const QString &text) const;
    int count(const QString &text) const;
    void clear();
    // Messages of this type (warnings of Qt's own, say) are counted here.
    int warnings() const;

private:
    QtMessageHandler previous;
};
