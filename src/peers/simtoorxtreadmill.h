#pragma once

#include <QBluetoothAddress>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>

class rfcommserver;
class rfcommsocket;
class simmachine;

// A simulated Toorx treadmill with the TRX ROUTE KEY module, on Bluetooth classic: an RFCOMM
// server publishing a "SerialPort" record under a "TRX ROUTE KEY" name. Each poll frame is
// answered with one 17-byte status line. The line is binary and cut at 0x0A by the reader, so a
// line whose fields happen to hold that byte reaches the bridge in two pieces, as on the machine.
// It has the belt physics of the BLE machines (which it keeps in a simmachine that never
// advertises), the console's buttons, and the same faults on its RFCOMM link.
class simtoorxtreadmill : public QObject
{
    Q_OBJECT
public:
    // An empty name gives "TRX ROUTE KEY " and a serial number; a null address lets the air choose.
    explicit simtoorxtreadmill(const QString &name = QString(), const QBluetoothAddress &address = QBluetoothAddress(),
                               QObject *parent = nullptr);
    ~simtoorxtreadmill() override;

    static QString defaultName();
    static QString serviceName();

    QString name() const { return m_name; }
    QBluetoothAddress address() const { return m_address; }
    bool isConnected() const;
    bool isListening() const;

    // Switched on, the machine listens and publishes its record; off, it drops its link.
    void powerOn();
    void powerOff();

    // Physics, as on the BLE machines.
    double speed() const;
    double targetSpeed() const;
    void setTargetSpeed(double kmh);
    double incline() const;
    void setTargetIncline(double percent);
    double distance() const;
    double calories() const;
    double elapsed() const;
    uint8_t heart() const;
    void setHeart(int bpm);
    void advance(double seconds);
    void settle();

    // The console.
    void pressStart();
    void pressStop();
    void pressSpeedUp();
    void pressSpeedDown();
    void pressInclineUp();
    void pressInclineDown();
    // A runner on the console: the belt starts, then speed and incline change every stepMs.
    void runWorkout(int stepMs = 5000);

    // Faults.
    void dropLink();
    // A silent machine keeps its link and reads the polls, but answers nothing.
    void setSilent(bool silent) { m_silent = silent; }
    bool isSilent() const { return m_silent; }
    void sendGarbage(const QByteArray &bytes);
    void sendGarbage(int length);
    // The module turns the next count connections away (on the simulated air).
    void refuseConnections(int count);

    // What happened, for tests.
    int polls() const { return m_polls; }
    // Bytes that were not a poll frame.
    int rejected() const { return m_rejected; }
    int connections() const { return m_connections; }
    int linkLosses() const { return m_linkLosses; }
    QByteArray lastLine() const { return m_lastLine; }

signals:
    void clientConnected();
    void clientDisconnected();

private:
    void accept();
    void read();
    void answer();

    QString m_name;
    QBluetoothAddress m_address;
    std::unique_ptr<simmachine> m_belt;
    rfcommserver *m_server = nullptr;
    QPointer<rfcommsocket> m_link;
    QTimer m_workout;
    int m_workoutStep = 0;
    QByteArray m_input;
    QByteArray m_lastLine;
    bool m_silent = false;
    int m_polls = 0;
    int m_rejected = 0;
    int m_connections = 0;
    int m_linkLosses = 0;
};
