#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

class trainrow;

// A GPX track point as the tests write it; text fields are written as they stand, so a test can
// put anything in them.
struct trackpoint
{
    QString lat;
    QString lon;
    QString ele;
    QString time;
};

// A GPX document with one track segment holding the points, one element per line.
QByteArray gpxDocument(const QList<trackpoint> &points);
// n points one second apart, the i-th given by the function.
QList<trackpoint> trackOf(int n, const std::function<trackpoint(int)> &point);
// A straight track along the equator at the given speed (km/h), climbing the given metres per
// point.
QList<trackpoint> straightTrack(int n, double kmh = 12, double climbPerPoint = 0);
bool writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);

// Rows in a compact text form, one "seconds/speed/inclination/force" per row joined by ";", with
// "x" as the seconds of a row whose duration is invalid. Numbers with 6 significant digits.
QList<trainrow> rowsFrom(const QString &text);
QString describe(const QList<trainrow> &rows);
