#pragma once

#include "simmachine.h"

#include <QList>
#include <QTimer>

// A simulated Toorx treadmill with the TRX AppGate BLE module. It answers each poll with a
// 19-byte status frame of its belt, incline, time, distance and energy, takes the start-up frames
// without a word, and refuses frames with a bad checksum or an unknown code. The module has no
// command for the belt, so only the runner moves it, with the console's buttons.
class simtrxtreadmill : public simmachine
{
    Q_OBJECT
public:
    // An empty name gives "TOORX-" and a serial number.
    explicit simtrxtreadmill(const QString &name = QString(), const QBluetoothAddress &address = QBluetoothAddress(),
                             QObject *parent = nullptr);

    static QString defaultName();

    // The console: start runs the belt at its slowest speed, the arrows move it by steps.
    void pressStart();
    void pressStop();
    void pressSpeedUp();
    void pressSpeedDown();
    void pressInclineUp();
    void pressInclineDown();
    // A runner on the console: the belt starts, then speed and incline change every stepMs.
    void runWorkout(int stepMs = 5000);

    // What the module received, for tests.
    QList<QByteArray> frames() const { return m_frames; }
    // A long run forgets what it has already checked.
    void clearFrames() { m_frames.clear(); }
    int polls() const { return m_polls; }
    int startupFrames() const { return m_startup; }
    int rejected() const { return m_rejected; }
    QByteArray lastStatus() const { return m_lastStatus; }

protected:
    QLowEnergyServiceData serviceData() const override;
    void received(const QBluetoothUuid &characteristic, const QByteArray &value) override;

private:
    QTimer m_workout;
    int m_workoutStep = 0;
    QList<QByteArray> m_frames;
    QByteArray m_lastStatus;
    int m_polls = 0;
    int m_startup = 0;
    int m_rejected = 0;
};
