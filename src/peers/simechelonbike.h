#pragma once

#include "simmachine.h"

#include <QList>
#include <QTimer>

// A simulated Echelon Connect Sport bike. Every start-up frame is acknowledged on the first notify
// characteristic; every poll is answered with a 13-byte status on the second: the console's time
// and distance, and the rider's cadence. The bike checks that each poll carries the counter after
// the last one. Its resistance is set on the console only; the flywheel follows the cadence.
class simechelonbike : public simmachine
{
    Q_OBJECT
public:
    // An empty name gives "ECH-SPORT-" and a serial number.
    explicit simechelonbike(const QString &name = QString(), const QBluetoothAddress &address = QBluetoothAddress(),
                            QObject *parent = nullptr);

    static QString defaultName();

    // The rider and the console.
    void pedal(double rpm) { setCadence(rpm); }
    void pressResistanceUp() { setTargetResistance(targetResistance() + 1); }
    void pressResistanceDown() { setTargetResistance(targetResistance() - 1); }
    // A rider: the cadence and the console's resistance change every stepMs.
    void ride(int stepMs = 5000);

    // What the bike received, for tests.
    QList<QByteArray> frames() const { return m_frames; }
    QList<uint8_t> pollCounters() const { return m_counters; }
    // A long run forgets what it has already checked.
    void clearFrames()
    {
        m_frames.clear();
        m_counters.clear();
    }
    // Polls whose counter was not the one after the previous poll of the same link.
    int counterSkips() const { return m_skips; }
    int startupFrames() const { return m_startup; }
    int rejected() const { return m_rejected; }
    QByteArray lastStatus() const { return m_lastStatus; }

protected:
    QLowEnergyServiceData serviceData() const override;
    void received(const QBluetoothUuid &characteristic, const QByteArray &value) override;
    void linkLost() override;
    double power() const override;
    void step(double seconds) override;

private:
    QTimer m_ride;
    int m_rideStep = 0;
    QList<QByteArray> m_frames;
    QList<uint8_t> m_counters;
    QByteArray m_lastStatus;
    int m_lastCounter = -1;
    int m_skips = 0;
    int m_startup = 0;
    int m_rejected = 0;
};
