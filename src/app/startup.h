#pragma once

#include <QPalette>

class QCoreApplication;

// Parses the command line into the option globals and builds the application object that suits
// the chosen front end: a QCoreApplication without GUI, a QGuiApplication for the dashboard, or a
// QApplication with the Fusion style and the dark palette.
QCoreApplication *createApplication(int &argc, char **argv);
QPalette darkPalette();
// Everything main() does; returns the process exit code.
int kestrunMain(int argc, char **argv);
