#include "logwriter.h"

#include <chrono>
#include <csignal>
#include <pthread.h>

logwriter::logwriter(sink w, notice n, qsizetype maxQueuedBytes)
    : write(std::move(w)), droppedNotice(std::move(n)), maxBytes(maxQueuedBytes)
{
    // No signal for this thread: a SIGPIPE from its write must not end the process, and SIGINT
    // belongs to the threads that handle it.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

logwriter::~logwriter()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_one();
    thread.join();
}

bool logwriter::push(const QByteArray &line)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!queue.isEmpty() && queuedBytes + line.size() > maxBytes) {
            ++gap;
            ++dropped;
            return false;
        }
        if (gap > 0) {
            const QByteArray n = droppedNotice(gap);
            queue.append(n);
            queuedBytes += n.size();
            ++pushed;
            gap = 0;
        }
        queue.append(line);
        queuedBytes += line.size();
        ++pushed;
    }
    wake.notify_one();
    return true;
}

bool logwriter::flush(int stallMs)
{
    std::unique_lock<std::mutex> guard(lock);
    // A gap at the end is told by a notice of its own.
    const quint64 target = pushed + (gap > 0 ? 1 : 0);
    quint64 seen = written;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
    while (written < target) {
        if (progress.wait_until(guard, deadline) == std::cv_status::timeout && written == seen)
            return false;
        if (written != seen) {
            seen = written;
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
        }
    }
    return true;
}

quint64 logwriter::droppedLines() const
{
    std::lock_guard<std::mutex> guard(lock);
    return dropped;
}

void logwriter::run()
{
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || !queue.isEmpty() || gap > 0; });
        if (queue.isEmpty() && gap > 0) {
            queue.append(droppedNotice(gap));
            ++pushed;
            gap = 0;
        }
        if (queue.isEmpty())
            return;
        QByteArrayList batch;
        batch.swap(queue);
        queuedBytes = 0;
        const auto taken = static_cast<quint64>(batch.size());
        guard.unlock();
        write(batch);
        // Freed before the lock is taken again: a full queue is a megabyte of lines.
        batch.clear();
        guard.lock();
        written += taken;
        progress.notify_all();
    }
}
