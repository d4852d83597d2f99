#pragma once

#include "simmachine.h"

#include <QElapsedTimer>
#include <QTimer>

// A simulated chest strap: advertises the Heart Rate service and notifies a Heart Rate
// Measurement once a second, with the contact status and an RR interval. The wearer's heart rate
// rises and falls like a rider's through intervals; a test can hold it, take the strap off
// (contact lost), silence it, or drop its link (from simmachine).
class simheartstrap : public simmachine
{
    Q_OBJECT
public:
    // An empty name gives "HRM-Pulse" and a serial number.
    explicit simheartstrap(const QString &name = QString(), const QBluetoothAddress &address = QBluetoothAddress(),
                           QObject *parent = nullptr);

    static QString defaultName();

    // The heart rate of this moment: the one held, or the rider's.
    uint16_t bpm() const;
    // A fixed heart rate, or -1 for the rider's.
    void holdBpm(int bpm) { m_held = bpm; }
    // Off the chest the strap still notifies, saying it has no contact.
    void setContact(bool on) { m_contact = on; }
    // Values as 16 bits instead of 8.
    void setSixteenBit(bool on) { m_sixteenBit = on; }
    int measurementsSent() const { return m_sent; }

protected:
    QLowEnergyServiceData serviceData() const override;
    void received(const QBluetoothUuid &characteristic, const QByteArray &value) override;

private:
    void beat();

    QTimer m_beat;
    QElapsedTimer m_since;
    int m_held = -1;
    bool m_contact = true;
    bool m_sixteenBit = false;
    int m_sent = 0;
};
