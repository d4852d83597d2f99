#pragma once

#include "bridgeoptions.h"

#include <QPalette>

class QCoreApplication;
class QObject;

// Parses the command line into the option globals and builds the application object that suits
// the chosen front end: a QCoreApplication without GUI, a QGuiApplication for the dashboard, or a
// QApplication with the Fusion style and the dark palette.
QCoreApplication *createApplication(int &argc, char **argv);
QPalette darkPalette();
// The stand-alone virtual device the options ask for (-only-virtualbike before
// -only-virtualtreadmill, neither with -qml), over a placeholder machine and on the current radio;
// null when the options ask for the bridge. It lives for the process, with the bridge's options.
QObject *createStandaloneVirtualDevice(const bridgeoptions &options = bridgeoptions());
// Everything main() does; returns the process exit code.
int kestrunMain(int argc, char **argv);
