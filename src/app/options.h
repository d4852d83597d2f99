#pragma once

#include "powercorrection.h"

#include <QString>
#include <QStringList>

#include <cstdint>

// Process-wide option values, set while the command line is parsed.
extern bool forceQml;
extern bool miles;
extern bool noConsole;
extern bool testResistance;
extern bool nologs;
extern bool noWriteResistance;
extern bool noHeartService;
extern bool onlyVirtualBike;
extern bool onlyVirtualTreadmill;
// PaceRelay publishes the complete Fitness Machine profile (also the setting "full_ftms").
extern bool fullFtms;
// PaceRelay adds Running Speed and Cadence beside a treadmill (-rsc) and Cycling Power beside a
// bike (-cps); also the settings "running_speed_cadence" and "cycling_power".
extern bool rscService;
extern bool cpsService;
// What a bike's power is corrected by (-power-scale F, -power-table FILE, read while the command
// line is), and which option gave it; none when neither was given.
extern powercorrection powerCorrection;
extern QString powerOption;
// How many training applications PaceRelay serves at once (-max-centrals), where the stack can.
extern int maxCentrals;
// The centrals on BlueZ take their notifications through bluetoothd's sockets, unless
// -no-notify-sockets.
extern bool notifySockets;
extern QString trainProgram;
extern QString deviceName;
extern uint32_t pollDeviceTime;
extern uint8_t bikeResistanceGain;
extern uint8_t bikeResistanceOffset;
// Our own additions: the simulated air and the help text.
extern bool simulate;
extern QString simulateName;
extern bool showHelp;
// The adapter that talks to the machine and the one the training application sees, by name
// (hci1) or address; empty for the default.
extern QString machineAdapter;
extern QString peripheralAdapter;
// Why the command line cannot be run, for the user; empty when it can.
extern QString optionError;
// The folder for the log, the state file and training programs (-data-dir); empty for the
// default, and whether -version was given.
extern QString dataDir;
extern bool showVersion;
// The heart-rate strap to follow beside the machine (-heart-strap): the start of its name, its
// address or "any"; empty for none.
extern QString heartStrap;
extern QString captureFile;
extern bool captureKeepAddress;
extern QString captureDevice;
extern QString replayFile;
// The folder the workouts are written to (-workouts), and whether they are not (-no-workouts).
extern QString workoutsDir;
extern bool noWorkouts;

// The highest speed (km/h), inclination (percent) and resistance level anything but the console
// may ask of the machine (-max-speed, -max-incline, -max-resistance); negative for none.
extern double maxSpeed;
extern double maxIncline;
extern int maxResistance;
// The control points take writes only over an encrypted link with a paired central
// (-require-pairing).
extern bool requirePairing;
// The only centrals whose writes into the control points are carried out (-allow-central, given
// once for each), as their addresses; empty: any.
extern QStringList allowCentrals;
// The status page's address and port (-web); port 0: no page.
extern QString webAddress;
extern int webPort;
// The MQTT broker (-mqtt HOST[:PORT]; port 0: the default), the file with its user name and
// password (-mqtt-credentials), and TLS (-mqtt-tls, or -mqtt-ca with the authority's file).
extern QString mqttHost;
extern int mqttPort;
extern QString mqttCredentials;
extern bool mqttTls;
extern QString mqttCa;
// A limit as written, down to the steps the machines take (0.1 km/h, 0.1 %, one level); negative
// when it is not a number from lowest to 1000.
double readLimit(const char *text, double lowest, double step);

// Puts every option back to its initial value.
void resetOptions();
// Reads the arguments into the globals above; returns whether -no-gui was given.
bool parseCommandLine(int argc, char **argv);
QString usageText(const QStringList &simulationNames);
