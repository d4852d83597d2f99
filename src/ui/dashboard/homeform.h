#pragma once

#include "sessionhistory.h"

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
    // The manager's state: the adapter, the stack, the machine.
    Q_PROPERTY(QString stackState READ stackState NOTIFY stackStateChanged)
    // 9 mm in the screen's pixels: the least a control the finger must find is given.
    Q_PROPERTY(int touchTarget READ touchTarget CONSTANT)
    // Where the training program stands, one text each, empty while there is no program: the row
    // ("2 of 5", "done"), the time left in the row and in the program, the next row's targets and,
    // when every row imposes its speed (a track), the distance left.
    Q_PROPERTY(QString programRow READ programRow NOTIFY programProgressChanged)
    Q_PROPERTY(QString programRowLeft READ programRowLeft NOTIFY programProgressChanged)
    Q_PROPERTY(QString programLeft READ programLeft NOTIFY programProgressChanged)
    Q_PROPERTY(QString programNext READ programNext NOTIFY programProgressChanged)
    Q_PROPERTY(QString programDistanceLeft READ programDistanceLeft NOTIFY programProgressChanged)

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
    QString stackState() const;
    int touchTarget() const { return fingerPixels; }
    QString programRow() const { return progressTexts[0]; }
    QString programRowLeft() const { return progressTexts[1]; }
    QString programLeft() const { return progressTexts[2]; }
    QString programNext() const { return progressTexts[3]; }
    QString programDistanceLeft() const { return progressTexts[4]; }
    // The banner was tapped: the user has read it.
    Q_INVOKABLE void dismissWorkoutFailure();
    // The drawer's Export: writes the workout so far, and the popup's text says where.
    Q_INVOKABLE void exportWorkout();

    QList<QObject *> tiles;
    // One sample per refresh while there is a machine, the older ones summarised.
    sessionhistory sessionLines;
    trainprogram *activeProgram = nullptr;

signals:
    void changeOfdevice();
    void changeOfzwift();
    void signalChanged(QString value);
    void infoChanged(QString value);
    void programStatusChanged(QString value);
    void workoutFailureChanged(QString value);
    void stackStateChanged();
    void programProgressChanged();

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
    // The captions of the unit shown and of the heart rate's source.
    void setCaptions(bool miles, const QString &strapName);
    // factor: miles per km, or 1.
    void showProgress(double factor);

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
    DataObject *elapsed;
    bool captionsInMiles = false;
    QString captionStrap;
    int fingerPixels = 48;
    QString progressTexts[5];

    QTimer *refreshTimer;
    // Reads the chosen file away from the event loop.
    programloader *loader;
    QPointer<QObject> connectedWindow;
    QPointer<QObject> connectedHome;
};
