#pragma once

#include "workout.h"

#include <QJsonObject>
#include <QString>

// Reads a workout's FIT file with Garmin's own decoder (Node and @garmin/fitsdk, which
// scripts/install-deps --tests installs) and its TCX file as Training Center XML, and compares both
// with the samples that were recorded.
class workoutfiles
{
public:
    // The folder @garmin/fitsdk is installed in: $KESTRUN_FITSDK, or the user's cache.
    static QString sdkFolder();
    // Garmin's reading of the file; empty, with the reason in error, when it could not be read.
    static QJsonObject decodeFit(const QString &path, QString *error);
    // Empty when the FIT file (read by Garmin's decoder) and the TCX file at base.fit and
    // base.tcx hold exactly these samples and their totals; otherwise the first difference.
    // pauses: how many times the timer stopped and started again inside the workout; times of
    // the totals within timeTolerance seconds.
    static QString compare(const workout &expected, const QString &base, int pauses = 0, double timeTolerance = 0.0011);
    // Empty when both hold the same samples, every value to the last bit; otherwise the first
    // difference.
    static QString sameSamples(const workout &got, const workout &wanted);
};
