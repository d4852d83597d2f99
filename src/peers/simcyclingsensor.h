#pragma once

#include "simmachine.h"

#include <QTimer>

// A simulated sensor on a bike ridden at a steady cadence: a Cycling Power sensor (power and the
// crank's revolutions) or a Cycling Speed and Cadence sensor (the wheel's and the crank's
// revolutions). It measures once a second and takes no command.
class simcyclingsensor : public simmachine
{
    Q_OBJECT
public:
    enum kind { Power, Cadence };

    // An empty name gives "Power-1234" or "Cadence-1234".
    explicit simcyclingsensor(kind k, const QString &name = QString(),
                              const QBluetoothAddress &address = QBluetoothAddress(), QObject *parent = nullptr);
    static QString defaultName(kind k);

    void pedal(double rpm) { setCadence(rpm); }
    double crankRevolutions() const { return m_crank; }
    double wheelRevolutions() const { return m_wheel; }
    QByteArray lastMeasurement() const { return m_last; }

protected:
    QLowEnergyServiceData serviceData() const override;
    void received(const QBluetoothUuid &, const QByteArray &) override {}
    double power() const override;
    void step(double seconds) override;

private:
    void measure();

    kind m_kind;
    double m_crank = 0, m_wheel = 0;
    // The event times, in seconds since the sensor woke.
    double m_now = 0, m_crankAt = 0, m_wheelAt = 0;
    QByteArray m_last;
    QTimer m_report;
};
