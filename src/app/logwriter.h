#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// Log lines queued for a thread of their own that hands them to a sink, so that a sink which
// stops taking them (a standard error nobody reads, a log file on a stalled disk) never holds up
// the thread that logs. A full queue drops lines and counts them; the sink gets a line saying how
// many, in the place of the gap, as soon as it takes lines again.
class logwriter
{
public:
    // Writes the lines in their order; it may block for as long as it likes.
    using sink = std::function<void(const QByteArrayList &lines)>;
    // The line that stands for a number of dropped lines.
    using notice = std::function<QByteArray(quint64 dropped)>;

    logwriter(sink write, notice dropped, qsizetype maxQueuedBytes);
    // Waits for the sink to take what is queued.
    ~logwriter();

    // Never waits for the sink; false when the queue is full and the line was dropped. A line
    // longer than the bound still goes into an empty queue.
    bool push(const QByteArray &line);
    // Waits until every line pushed so far has been written, for as long as the sink keeps taking
    // lines; false when it took none for stallMs.
    bool flush(int stallMs);
    quint64 droppedLines() const;

private:
    void run();

    sink write;
    notice droppedNotice;
    const qsizetype maxBytes;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::condition_variable progress;
    QByteArrayList queue;
    qsizetype queuedBytes = 0;
    // Dropped since the last notice, and in all.
    quint64 gap = 0;
    quint64 dropped = 0;
    // Entries, notices included, that went into the queue and that the sink has taken.
    quint64 pushed = 0;
    quint64 written = 0;
    bool stopping = false;
    std::thread thread;
};
