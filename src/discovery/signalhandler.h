#pragma once

#include <QObject>

class QSocketNotifier;

// Turns POSIX signals into calls of handleSignal() on the main thread. The POSIX-level handler
// only writes the signal's number into a pipe; the event loop reads it and makes the call.
class SignalHandler
{
public:
    // Logical signals of the mask; 1, 16 and 32 have no POSIX signal here. SIG_PIPE is ignored
    // rather than handled: a write to a reader that went away fails with EPIPE instead.
    enum SIGNALS {
        SIG_UNHANDLED = 0,
        SIG_NOOP = 1,
        SIG_INT = 2,
        SIG_TERM = 4,
        SIG_CLOSE = 8,
        SIG_RELOAD = 16,
        SIG_HUP = 64,
        SIG_USR1 = 128,
        SIG_USR2 = 256,
        SIG_PIPE = 512
    };

    explicit SignalHandler(int mask);
    virtual ~SignalHandler();

    virtual bool handleSignal(int signal) = 0;

    // Delivers a logical signal that arrived through the pipe.
    void dispatch(int logical);

private:
    int mask;
    QSocketNotifier *notifier = nullptr;
};

extern SignalHandler *g_handler;
void POSIX_handleFunc(int signal);
