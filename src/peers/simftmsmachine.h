#pragma once

#include "simmachine.h"

#include <QList>
#include <QTimer>

// A simulated machine that speaks the Fitness Machine Service itself: a treadmill, an indoor
// bike, a rower or a cross trainer. It publishes its Feature and supported ranges, notifies its
// data once a second, its Machine Status and Training Status, and answers its control point as
// the standard has it: control first (Control Not Permitted without it), Op Code Not Supported
// for a target its features do not offer, Invalid Parameter outside its ranges. Someone is on it:
// a runner at the belt's speed, a rider or rower at a steady cadence.
class simftmsmachine : public simmachine
{
    Q_OBJECT
public:
    enum kind { Treadmill, Bike, Rower, CrossTrainer };

    // An empty name gives the kind's name and a serial number ("FTMS-Bike-1234").
    explicit simftmsmachine(kind k, const QString &name = QString(),
                            const QBluetoothAddress &address = QBluetoothAddress(), QObject *parent = nullptr);

    static QString defaultName(kind k);
    kind machineKind() const { return m_kind; }

    // The Target Setting Features it offers; by default speed and inclination for a treadmill,
    // resistance, power and simulation for a bike, resistance for a rower, resistance and
    // inclination for a cross trainer. Taken on the next link.
    void setTargets(quint32 targets) { m_targets = targets; }
    quint32 targets() const { return m_targets; }
    // The console takes control back, as a user pressing its buttons: Control Permission Lost.
    void takeControlBack();
    bool controlGranted() const { return m_controlled; }
    // Set Target Power's last value (0: none).
    int targetPower() const { return m_targetPower; }
    double grade() const { return m_grade; }
    bool isRunning() const { return m_running; }
    // Every control-point write and its answer, for tests.
    QList<QByteArray> answers() const { return m_answers; }

protected:
    QLowEnergyServiceData serviceData() const override;
    void received(const QBluetoothUuid &characteristic, const QByteArray &value) override;
    void linkLost() override;
    double power() const override;
    void step(double seconds) override;

private:
    quint8 answer(const QByteArray &write, QByteArray &status);
    void sendData();
    quint16 dataCharacteristic() const;

    kind m_kind;
    quint32 m_targets;
    bool m_controlled = false;
    bool m_running = false;
    int m_targetPower = 0;
    double m_grade = 0;
    double m_strokes = 0;
    QTimer m_report;
    QList<QByteArray> m_answers;
};
