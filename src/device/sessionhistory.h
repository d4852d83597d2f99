#pragma once

#include "sessionline.h"

#include <QVector>

#include <deque>

// The samples of a session, for the charts of the whole of it in bounded memory: the latest ten
// minutes second by second, and before them at most summaryLimit points, each the average of a
// run of older samples. When the summary is full its points are merged in pairs, so a point
// stands for twice as many samples as before: a day of samples ends up as 600 + some 700
// points.
class sessionhistory
{
public:
    static constexpr int recentLimit = 600;
    static constexpr int summaryLimit = 1000;

    void append(const SessionLine &sample);
    void clear();

    // Every sample appended, summarised or not.
    qint64 size() const { return count; }
    bool isEmpty() const { return count == 0; }
    const SessionLine &last() const { return recent.back(); }
    // When the first sample was taken (UTC, ms); 0 while there is none.
    qint64 startMs() const { return start; }
    // How many samples a summary point stands for at the moment.
    int summaryWidth() const { return width; }

    // What the charts draw, oldest first: the summary points (the last one may stand for fewer
    // samples than the others), then the recent samples as they were.
    QVector<SessionLine> points() const;

private:
    // Averages of a run of samples; a value a sample lacks (a pace, a target) is averaged over
    // the samples that have it.
    struct bucket
    {
        SessionLine mean;
        int samples = 0;
        int paces = 0;
        int targetSpeeds = 0;
        int targetInclinations = 0;

        void add(const bucket &other);
        static bucket of(const SessionLine &s);
    };

    void summarise(const SessionLine &s);

    std::deque<SessionLine> recent;
    QVector<bucket> summary;
    bucket open;
    int width = 1;
    qint64 count = 0;
    qint64 start = 0;
};
