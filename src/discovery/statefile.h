#pragma once

#include "requestlimits.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// "status.xml": the treadmill's last speed and inclination, which a start resumes at. Read as a
// bounded stream: the file holds two numbers, so a large or deeply nested one is not the
// program's and is refused unread.
class statefile
{
public:
    static constexpr qint64 maxBytes = 64 * 1024;
    static constexpr int maxDepth = 8;

    // One Treadmill element's values, each already held to what a belt takes and to the user's
    // limits; a value that no belt takes is left out (has... false, and a warning says why).
    struct pair
    {
        bool hasSpeed = false;
        double speed = 0;
        bool hasInclination = false;
        double inclination = 0;
    };
    struct reading
    {
        // The document was read to its end; otherwise nothing of it counts.
        bool read = false;
        // In document order: a later one overrides an earlier one.
        QList<pair> pairs;
        // Why values or the file were refused, for the log.
        QStringList warnings;
    };

    static reading parse(const QByteArray &bytes, const requestlimits &limits);
};
