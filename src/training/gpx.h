#pragma once

#include <QDateTime>
#include <QGeoCoordinate>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>

// One track point as read.
class gpx_point
{
public:
    // Kept as read; nothing is computed from it.
    QDateTime time;
    QGeoCoordinate coordinate;
};

// One minute of track, ready to become a force-speed program row.
class gpx_altitude_point_for_treadmill
{
public:
    uint32_t seconds = 0;
    // Percent.
    float inclination = 0;
    // km/h.
    float speed = 0;
};

// Reads the track points of a GPX file and cuts the track into one-minute segments, assuming one
// point per second. Each call of open appends to points and cuts the whole list, so a file is
// read with a fresh object.
class gpx : public QObject
{
    Q_OBJECT
public:
    explicit gpx(QObject *parent = nullptr);

    QList<gpx_altitude_point_for_treadmill> open(QString filename);

    QList<gpx_point> points;
};
