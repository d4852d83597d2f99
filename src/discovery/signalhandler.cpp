#include "signalhandler.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

SignalHandler *g_handler = nullptr;

namespace {
int wakePipe[2] = {-1, -1};

int posixSignalFor(int logical)
{
    switch (logical) {
    case SignalHandler::SIG_INT:
        return SIGINT;
    case SignalHandler::SIG_TERM:
    case SignalHandler::SIG_CLOSE:
        return SIGTERM;
    default:
        return -1;
    }
}

int logicalFor(int posix)
{
    switch (posix) {
    case SIGINT:
        return SignalHandler::SIG_INT;
    case SIGTERM:
        return SignalHandler::SIG_TERM;
    default:
        return SignalHandler::SIG_UNHANDLED;
    }
}
} // namespace

void POSIX_handleFunc(int signal)
{
    if (!g_handler || wakePipe[1] < 0)
        return;
    const char logical = static_cast<char>(logicalFor(signal));
    // write() is async-signal-safe; nothing else happens at this level.
    const ssize_t ignored = ::write(wakePipe[1], &logical, 1);
    (void)ignored;
}

SignalHandler::SignalHandler(int m) : mask(m)
{
    if (g_handler != nullptr)
        qt_assert("g_handler == NULL", "signalhandler.cpp", __LINE__);
    g_handler = this;

    if (wakePipe[0] < 0) {
        if (::pipe(wakePipe) != 0)
            qt_assert("!failed", "signalhandler.cpp", __LINE__);
        for (int fd : wakePipe)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    notifier = new QSocketNotifier(wakePipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [this] {
        char logical = 0;
        while (::read(wakePipe[0], &logical, 1) == 1)
            dispatch(logical);
    });

    for (int bit : {1, 2, 4, 8, 16, 32}) {
        if (!(mask & bit))
            continue;
        const int posix = posixSignalFor(bit);
        if (posix < 0)
            continue;
        struct sigaction action = {};
        action.sa_handler = POSIX_handleFunc;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        const bool failed = sigaction(posix, &action, nullptr) != 0;
        if (failed)
            qt_assert("!failed", "signalhandler.cpp", __LINE__);
    }
}

SignalHandler::~SignalHandler()
{
    for (int bit : {1, 2, 4, 8, 16, 32}) {
        const int posix = (mask & bit) ? posixSignalFor(bit) : -1;
        if (posix >= 0)
            ::signal(posix, SIG_DFL);
    }
    delete notifier;
    g_handler = nullptr;
}

void SignalHandler::dispatch(int logical)
{
    if (g_handler == this)
        handleSignal(logical);
}
