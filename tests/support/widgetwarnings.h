#pragma once

#include <QStringList>
#include <QtGlobal>

// Collects the warnings widgets print while it exists, leaving out the offscreen platform's own
// notice that it cannot pass size hints to a window manager (it has none).
class widgetwarnings
{
public:
    widgetwarnings();
    ~widgetwarnings();

    QStringList messages() const;

private:
    QtMessageHandler previous;
};
