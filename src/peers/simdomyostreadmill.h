#pragma once

#include "simdomyosmachine.h"

// A simulated Domyos treadmill: a belt from 0 to 22 km/h and an incline from 0 to 15 %, driven
// by the bridge's target frames, a fan with levels 0 to 5, and the console's buttons.
class simdomyostreadmill : public simdomyosmachine
{
    Q_OBJECT
public:
    // An empty name gives a model code and a serial number, as the consoles advertise.
    explicit simdomyostreadmill(const QString &name = QString(), const QBluetoothAddress &address = QBluetoothAddress(),
                                QObject *parent = nullptr);

    static QString defaultName();

    void pressStart() { pressButton(domyosframes::keyStart); }
    void pressStop() { pressButton(domyosframes::keyStop); }
    void pressFanUp() { pressButton(domyosframes::keyFanUp); }
    void pressFanDown() { pressButton(domyosframes::keyFanDown); }

    // Whether the belt stops when the bridge's link goes away (as a console does when its
    // controller vanishes); on by default.
    void setStopsOnLinkLoss(bool stops) { m_stopOnLoss = stops; }

protected:
    void handle(const QByteArray &frame) override;
    domyosstatus status() override;
    void linkLost() override;

private:
    bool m_stopOnLoss = true;
};
