#include "testmachine.h"

#include "bluetooth.h"
#include "devicefamily.h"
#include "radio.h"
#include "samplepair.h"
#include "simradio.h"

#include <QSignalSpy>

void testtreadmill::start()
{
    calls << QStringLiteral("start");
    treadmill::start();
    if (onCommand)
        onCommand();
}

void testtreadmill::stop()
{
    calls << QStringLiteral("stop");
    treadmill::stop();
    if (onCommand)
        onCommand();
}

void testtreadmill::changeSpeed(double s)
{
    calls << QStringLiteral("speed ") + QString::number(s);
    treadmill::changeSpeed(s);
    if (onCommand)
        onCommand();
}

void testtreadmill::changeInclination(double i)
{
    calls << QStringLiteral("inclination ") + QString::number(i);
    treadmill::changeInclination(i);
    if (onCommand)
        onCommand();
}

void testtreadmill::changeSpeedAndInclination(double s, double i)
{
    calls << QStringLiteral("speedinclination ") + QString::number(s) + QStringLiteral(" ") + QString::number(i);
    treadmill::changeSpeedAndInclination(s, i);
    if (onCommand)
        onCommand();
}

void testbike::start()
{
    calls << QStringLiteral("start");
    bike::start();
}

void testbike::stop()
{
    calls << QStringLiteral("stop");
    bike::stop();
}

void testbike::changeResistance(int8_t r)
{
    calls << QStringLiteral("resistance ") + QString::number(r);
    bike::changeResistance(r);
}

machinerig::machinerig(const QString &advertisedName) : air(new simradio)
{
    radio::install(air.get());
    if (!advertisedName.isEmpty())
        machine.reset(new sampleperipheral(advertisedName));
    manager.reset(new bluetooth(true, QString()));
    // Before the event loop brings the machine's advertisement.
    manager->setDriverFactory([](devicefamily f, const bluetooth &) -> bluetoothdevice * {
        if (f == devicefamily::DomyosBike || f == devicefamily::EchelonConnectSport)
            return new testbike;
        return new testtreadmill;
    });
}

machinerig::~machinerig()
{
    manager.reset();
    machine.reset();
    radio::install(nullptr);
}

bool machinerig::waitForDriver(int timeoutMs)
{
    if (manager->device())
        return true;
    QSignalSpy connected(manager.get(), &bluetooth::deviceConnected);
    return connected.wait(timeoutMs) || manager->device();
}

testtreadmill *machinerig::treadmillDriver() const
{
    return qobject_cast<testtreadmill *>(manager->device());
}

testbike *machinerig::bikeDriver() const
{
    return qobject_cast<testbike *>(manager->device());
}
