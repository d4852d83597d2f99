#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class bridgestatus;
class webserver;
class workoutrecorder;

// The status page: the bridge's snapshot as JSON once a second, the finished workouts by name,
// and the page's own files from the program's resources, handed to the web server, which serves
// them from threads of its own. Nothing it serves can change the machine.
class webpage : public QObject
{
    Q_OBJECT
public:
    // The server with the page's files, listening on the address and port (0: a free one)
    // before the bridge starts; null with the reason when it cannot.
    static std::unique_ptr<webserver> listen(const QString &address, int port, QString *error);
    // recorder: null when no workouts are recorded; server: one that listen() made.
    webpage(bridgestatus *status, const workoutrecorder *recorder, std::unique_ptr<webserver> server,
            QObject *parent = nullptr);
    ~webpage() override;

    int port() const;

    // Whether an address reaches beyond this computer.
    static bool loopback(const QString &address);
    // The status as the page reads it.
    QByteArray statusJson() const;

private:
    void publish();
    void addPoint();
    void listWorkouts();

    bridgestatus *status;
    const workoutrecorder *recorder;
    std::unique_ptr<webserver> server;
    QTimer rescan;
};
