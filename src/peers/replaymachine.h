#pragma once

#include "capturefile.h"

#include <QBluetoothAddress>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

class leperipheral;
class lelocalservice;
class rfcommserver;
class rfcommsocket;

// A capture played back as the machine it recorded, on whatever radio is current: the same
// advertisement and services (or serial port), and what the machine said, when the program says
// what it said then.
//
// Every thing the machine said is taken as the answer to the last thing the program said before
// it (what it said before the program said anything, to the connection), and is played at the
// same distance from it. A write is matched to the next recorded one with the same bytes on the
// same characteristic, or, when the recording has it only earlier, to the latest of those: so
// the playback follows the program's own pace. A write the capture has no answer to is logged
// and left unanswered. When the recording drops the link, the playback drops it and goes quiet;
// when the program leaves first, it advertises again and starts that link over.
//
// A capture may hold several links (a look at the machine to learn what it is, then the driver's
// session, or a reconnection): each connection plays the next link once the one before came to
// its recorded end (the program leaving where the recording has it leave, or the machine's drop
// with more recorded after it); the last link is played again for any connection after it.
class replaymachine : public QObject
{
    Q_OBJECT
public:
    // The records of one capture (every link in it that connected, in turn); starts advertising.
    explicit replaymachine(const QList<capturerecord> &records, QObject *parent = nullptr);
    ~replaymachine() override;

    QString name() const { return m_advertisement.name; }
    bool isClassic() const { return m_advertisement.classic; }
    QBluetoothAddress address() const;
    // Whether the capture holds a machine at all (an advertisement and a connection).
    bool isValid() const { return m_valid; }
    bool isConnected() const { return m_connected; }
    // The recording has come to its drop.
    bool isFinished() const { return m_finished; }
    int unanswered() const { return m_unanswered; }
    int matched() const { return m_matched; }

signals:
    void debug(const QString &line);
    void finished();

private:
    struct answer
    {
        qint64 delay;
        capturerecord record;
    };
    struct step
    {
        capturerecord out;
        QList<answer> answers;
    };
    // One recorded link: what the machine said at the connection, then step after step.
    struct session
    {
        int link = 0;
        QList<answer> opening;
        QList<step> steps;
        // The recording ends it with the program leaving, not the machine dropping it.
        bool programLeaves = false;
    };

    const QList<step> &steps() const { return m_sessions.at(m_current).steps; }
    void advertise();
    void listen();
    void linkUp();
    void linkDown();
    // The program said this; plays the answers of the recorded step it matches.
    void heard(capturerecord::kind what, const QBluetoothUuid &service, const QBluetoothUuid &characteristic,
               const QBluetoothUuid &descriptor, const QByteArray &bytes);
    void heardStream(const QByteArray &bytes);
    int find(capturerecord::kind what, const QBluetoothUuid &characteristic, const QBluetoothUuid &descriptor,
             const QByteArray &bytes) const;
    void schedule(const QList<answer> &answers);
    void playFrom(const QList<answer> &answers, int index, const QElapsedTimer &clock, int generation);
    void play(const capturerecord &r);
    void drop();

    bool m_valid = false;
    capturerecord m_advertisement;
    QList<capturerecord> m_tables;
    QList<session> m_sessions;
    // The link being played, or played last.
    int m_current = 0;
    // It came to its recorded end: the next connection plays the next link.
    bool m_ended = false;
    int m_cursor = 0;
    // Answers scheduled for an earlier link are not played on this one.
    int m_generation = 0;
    bool m_connected = false;
    bool m_finished = false;
    int m_unanswered = 0;
    int m_matched = 0;

    leperipheral *m_peripheral = nullptr;
    QList<QPointer<lelocalservice>> m_services;
    rfcommserver *m_server = nullptr;
    QPointer<rfcommsocket> m_socket;
    QByteArray m_input;
    QBluetoothAddress m_address;
};
