#pragma once

#include "domyosframes.h"
#include "simmachine.h"

#include <QList>

// What a Domyos treadmill and a Domyos bike share: the serial-like service, the framing of the
// bridge's writes (a frame longer than 20 bytes comes as two writes), a short acknowledgement of
// every frame, and the answer to the poll: a 26-byte status frame sent as 20 + 6 bytes.
class simdomyosmachine : public simmachine
{
    Q_OBJECT
public:
    simdomyosmachine(const QString &name, const QBluetoothAddress &address, QObject *parent);

    // Every whole frame received, in order.
    QList<QByteArray> frames() const { return m_frames; }
    int count(uint8_t code) const;
    // Frames received since the given index of frames().
    QList<QByteArray> framesSince(int index) const { return m_frames.mid(index); }
    void clearFrames() { m_frames.clear(); }
    // Writes that made no frame: a bad checksum, an unknown code, a fragment without its tail.
    int rejected() const { return m_rejected; }
    int statusSent() const { return m_statusSent; }
    // The last status frame sent.
    QByteArray lastStatus() const { return m_lastStatus; }
    // What the console shows, from the last display frame.
    int consoleTime1() const { return m_console1; }
    int consoleTime2() const { return m_console2; }
    uint8_t fan() const { return m_fan; }
    void setFan(uint8_t level) { m_fan = level; }

    // Whether status frames go as 20 + 6 bytes (the treadmill's consoles) or in one notification.
    void setSplitStatus(bool split) { m_split = split; }
    bool splitsStatus() const { return m_split; }

    // Faults: the tail of the next status frame is lost on the air.
    void loseNextTail() { m_loseTail = true; }
    // The next status frame arrives in one 26-byte notification.
    void sendNextStatusWhole() { m_whole = true; }

signals:
    void frameReceived(const QByteArray &frame);

protected:
    QLowEnergyServiceData serviceData() const override;
    void received(const QBluetoothUuid &characteristic, const QByteArray &value) override;
    void linkLost() override;

    // The family's reaction to a whole frame, and the values of its status frame.
    virtual void handle(const QByteArray &frame) = 0;
    virtual domyosstatus status() = 0;

private:
    void frame(const QByteArray &frame);
    void sendStatus();

    QByteArray m_pending;
    QList<QByteArray> m_frames;
    QByteArray m_lastStatus;
    int m_rejected = 0;
    int m_statusSent = 0;
    int m_console1 = -1;
    int m_console2 = -1;
    uint8_t m_fan = 0;
    bool m_loseTail = false;
    bool m_whole = false;
    bool m_split = true;
};
