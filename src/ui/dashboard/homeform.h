#pragma once

#include "sessionline.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class DataObject;
class programfile;
class programloader;
class QQmlApplicationEngine;
class QTimer;
class bluetooth;
class trainprogram;

// The controller behind the QML dashboard: owns the value tiles, refreshes them from the current
// driver once a second, records a session sample per refresh, turns the dashboard's buttons into
// commands to the driver and loads the training programs chosen in the file dialog.
class homeform : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool device READ getDevice NOTIFY changeOfdevice)
    Q_PROPERTY(bool zwift READ getZwift NOTIFY changeOfzwift)
    // How many training applications are connected to PaceRelay.
    Q_PROPERTY(int applications READ applications NOTIFY changeOfzwift)
    Q_PROPERTY(QString info READ info NOTIFY infoChanged)
    Q_PROPERTY(QString signal READ signal NOTIFY signalChanged)
    // What became of the last file chosen in the file dialog, as its popup tells the user.
    Q_PROPERTY(QString programStatus READ programStatus NOTIFY programStatusChanged)
    // A workout that did not reach the disk, for the banner; empty when there is nothing to say.
    Q_PROPERTY(QString workoutFailure READ workoutFailure NOTIFY workoutFailureChanged)

public:
    homeform(QQmlApplicationEngine *engine, bluetooth *manager);
    ~homeform() override;

    bool getDevice();
    bool getZwift();
    int applications();
    QString info() const { return infoText; }
    QString signal();
    QString programStatus() const { return programStatusText; }
    QString workoutFailure() const { return workoutFailureText; }
    // The banner was tapped: the user has read it.
    Q_INVOKABLE void dismissWorkoutFailure();
    // The drawer's Export: writes the workout so far, and the popup's text says where.
    Q_INVOKABLE void exportWorkout();

    QList<QObject *> tiles;
    QList<SessionLine> sessionLines;
    trainprogram *activeProgram = nullptr;

signals:
    void changeOfdevice();
    void changeOfzwift();
    void signalChanged(QString value);
    void infoChanged(QString value);
    void programStatusChanged(QString value);
    void workoutFailureChanged(QString value);

private slots:
    void Start();
    void Stop();
    void Plus(QString name);
    void Minus(QString name);
    void deviceFound(QString name);
    void deviceConnected();
    void trainprogram_open_clicked(QUrl fileName);
    void trainProgramSignals();
    void update();
    void setWorkoutFailure(const QString &text);
    void programLoaded(const programfile &file);

private:
    void connectScreens();
    void step(const QString &name, int direction);
    void setProgramStatus(const QString &text);

    bluetooth *bluetoothManager;
    QQmlApplicationEngine *engine;
    QString infoText;
    QString programStatusText;
    QString workoutFailureText;
    // Shown while searching: flipped once per refresh, so the Bluetooth icon blinks.
    bool searchBlink = true;

    DataObject *speed;
    DataObject *inclination;
    DataObject *cadence;
    DataObject *elevation;
    DataObject *calories;
    DataObject *odometer;
    DataObject *pace;
    DataObject *resistance;
    DataObject *watt;
    DataObject *heart;
    DataObject *fan;

    QTimer *refreshTimer;
    // Reads the chosen file away from the event loop.
    programloader *loader;
    QPointer<QObject> connectedWindow;
    QPointer<QObject> connectedHome;
};
