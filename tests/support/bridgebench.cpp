#include "bridgebench.h"

#include "bluetooth.h"
#include "bluetoothdevice.h"
#include "controlpoint.h"
#include "simcentral.h"
#include "simperipheral.h"
#include "simtrainingapp.h"

#include <QTest>

bool bridgebench::openBench()
{
    if (!place.enter())
        return false;
    capture = std::make_unique<logcapture>();
    air.renew();
    return true;
}

QByteArray bridgebench::ask(simtrainingapp &app, const QByteArray &request)
{
    const int before = app.responses.size();
    if (!app.writeControlPoint(request))
        return QByteArray("no control point");
    if (!QTest::qWaitFor([&] { return app.responses.size() > before; }, 3000))
        return QByteArray("no answer");
    const controlpoint::responseinfo r = app.responses.last();
    return controlpoint::response(r.requestOp, r.result);
}

QBluetoothAddress bridgebench::addressOf(const simtrainingapp &app)
{
    auto *link = qobject_cast<simcentral *>(app.link());
    return link ? link->localAddress() : QBluetoothAddress();
}

bridgeoptions bridgebench::complete()
{
    bridgeoptions o;
    o.fullFtms = true;
    return o;
}

trainrow bridgebench::forcedRow(int seconds, double speed, double incline)
{
    trainrow r;
    r.duration = QTime(0, 0).addSecs(seconds);
    r.speed = speed;
    r.inclination = incline;
    r.forcespeed = true;
    return r;
}

std::unique_ptr<trainprogram> bridgebench::startProgram(bluetooth &manager, const QList<trainrow> &rows)
{
    auto program = std::make_unique<trainprogram>(rows, &manager);
    program->trainProgramSignals();
    capture->clear();
    manager.device()->start();
    return program;
}
