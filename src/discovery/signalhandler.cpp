#include "signalhandler.h"

#include <QSocketNotifier>

#include <cerrno>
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
    case SignalHandler::SIG_HUP:
        return SIGHUP;
    case SignalHandler::SIG_USR1:
        return SIGUSR1;
    case SignalHandler::SIG_USR2:
        return SIGUSR2;
    case SignalHandler::SIG_PIPE:
        return SIGPIPE;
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
    case SIGHUP:
        return SignalHandler::SIG_HUP;
    case SIGUSR1:
        return SignalHandler::SIG_USR1;
    case SIGUSR2:
        return SignalHandler::SIG_USR2;
    default:
        return SignalHandler::SIG_UNHANDLED;
    }
}
} // namespace

void POSIX_handleFunc(int signal)
{
    if (!g_handler || wakePipe[1] < 0)
        return;
    const int saved = errno;
    const int logical = logicalFor(signal);
    // write() is async-signal-safe, and a pipe takes so few bytes in one piece; nothing else
    // happens at this level.
    const ssize_t ignored = ::write(wakePipe[1], &logical, sizeof logical);
    (void)ignored;
    errno = saved;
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
        int logical = 0;
        while (::read(wakePipe[0], &logical, sizeof logical) == sizeof logical)
            dispatch(logical);
    });

    for (int bit = SIG_NOOP; bit <= SIG_PIPE; bit <<= 1) {
        if (!(mask & bit))
            continue;
        const int posix = posixSignalFor(bit);
        if (posix < 0)
            continue;
        struct sigaction action = {};
        action.sa_handler = bit == SIG_PIPE ? SIG_IGN : POSIX_handleFunc;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        const bool failed = sigaction(posix, &action, nullptr) != 0;
        if (failed)
            qt_assert("!failed", "signalhandler.cpp", __LINE__);
    }
}

SignalHandler::~SignalHandler()
{
    for (int bit = SIG_NOOP; bit <= SIG_PIPE; bit <<= 1) {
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
