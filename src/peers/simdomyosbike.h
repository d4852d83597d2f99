#pragma once

#include "simdomyosmachine.h"

// A simulated Domyos bike: resistance levels 1 to 15 set by the bridge's target frames, a rider
// whose cadence turns the flywheel (the road speed follows the cadence), and the console's
// start and stop buttons. Its status frames go out whole, in one 26-byte notification.
class simdomyosbike : public simdomyosmachine
{
    Q_OBJECT
public:
    explicit simdomyosbike(const QString &name = QString(), const QBluetoothAddress &address = QBluetoothAddress(),
                           QObject *parent = nullptr);

    static QString defaultName();
    // Road speed per rpm of cadence.
    static constexpr double kmhPerRpm = 0.36;

    void pressStart() { pressButton(domyosframes::keyStart); }
    void pressStop() { pressButton(domyosframes::keyStop); }

    // The resistance byte of the next status frames, whatever the magnet does (a faulty console).
    void reportResistance(int raw) { m_reportedResistance = raw; }

protected:
    void handle(const QByteArray &frame) override;
    domyosstatus status() override;
    double power() const override;
    void step(double seconds) override;

private:
    int m_reportedResistance = -1000;
};
