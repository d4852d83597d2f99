#pragma once

#include "programfile.h"
#include "requestlimits.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

// Reads a program file or a track away from the event loop, which goes on polling the machine,
// and hands the result back on the thread that owns the loader. One file at a time: a newer
// start() calls off the one under way, whose result is never delivered. Deleting the loader
// calls off its file as well; the worker only holds what it was given, so it may finish after
// the loader and its owner are gone.
class programloader : public QObject
{
    Q_OBJECT
public:
    explicit programloader(QObject *parent = nullptr);
    ~programloader() override;

    // Starts reading a file whose name has a known ending, its rows held to the limits; false, and
    // nothing started, for any other name.
    bool start(const QString &filename, const requestlimits &limits = requestlimits());
    bool busy() const { return watcher != nullptr; }

signals:
    // Delivered from the event loop of the loader's thread, never from inside start().
    void loaded(const programfile &file);

private:
    void finish();

    QFutureWatcher<programfile> *watcher = nullptr;
    std::shared_ptr<std::atomic_bool> cancel;
};
