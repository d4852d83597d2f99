#include "programloader.h"

#include <QtConcurrent>

programloader::programloader(QObject *parent) : QObject(parent)
{}

programloader::~programloader()
{
    if (cancel)
        cancel->store(true);
}

bool programloader::start(const QString &filename, const requestlimits &limits)
{
    const programfile::kind type = programfile::kindOf(filename);
    if (filename.isEmpty() || type == programfile::None)
        return false;
    // The file under way is called off and its watcher let go: only the newest choice counts.
    if (cancel)
        cancel->store(true);
    if (watcher) {
        watcher->disconnect(this);
        watcher->deleteLater();
        watcher = nullptr;
    }
    cancel = std::make_shared<std::atomic_bool>(false);
    // The worker gets copies: the limits, and a share of its own flag.
    const std::shared_ptr<std::atomic_bool> flag = cancel;
    watcher = new QFutureWatcher<programfile>(this);
    connect(watcher, &QFutureWatcher<programfile>::finished, this, &programloader::finish);
    watcher->setFuture(QtConcurrent::run(
        [filename, type, limits, flag] { return programfile::read(filename, type, limits, flag.get()); }));
    return true;
}

void programloader::finish()
{
    QFutureWatcher<programfile> *done = watcher;
    if (!done)
        return;
    const programfile file = done->result();
    watcher = nullptr;
    cancel.reset();
    done->deleteLater();
    emit loaded(file);
}
