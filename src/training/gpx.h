#pragma once

#include <QDateTime>
#include <QGeoCoordinate>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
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

    // What no real track comes near. A day at one point a second is 86,400 points, and a watch's
    // point with its extensions takes some 300 bytes, some 26 MB for the day; its elements nest
    // 7 deep (gpx, trk, trkseg, trkpt, extensions, an extension, its value).
    static constexpr qint64 maxBytes = 64 * 1024 * 1024;
    static constexpr int maxDepth = 32;
    static constexpr int maxPoints = 200000;

    // Empty, with error saying why, when the file goes past a limit (it names the limit). cancel,
    // when given and set, ends the reading early. Any thread may call it on its own object.
    QList<gpx_altitude_point_for_treadmill> open(QString filename, const std::atomic_bool *cancel = nullptr);

    QList<gpx_point> points;
    // Why the last file was refused, or empty.
    QString error;
};
