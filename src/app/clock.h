#pragma once
// The clocks every wait of the program runs on, behind an interface so tests
// can run a six-second identification on virtual time in milliseconds.
#include <QtGlobal>

namespace gs {

class Clock {
public:
    virtual ~Clock() = default;
    // The millisecond clock of every delay and timeout (monotonic).
    virtual qint64 NowMs() = 0;
    // Yields to the event loop once: screen events, socket data and timers are
    // handled. A virtual clock may advance time here.
    virtual void Yield() = 0;
    // Waits in the event loop until the deadline (a NowMs value) or until
    // something has been handled there (bytes at a port, a screen event, a
    // timer), whichever comes first. A wait that polls calls it again; while
    // nothing happens the process sleeps instead of waking every fraction of
    // a millisecond. A clock without an event loop yields once.
    virtual void WaitUntil(qint64 deadlineMs)
    {
        (void)deadlineMs;
        Yield();
    }
};

// The real clocks, yielding to the running Qt event loop.
Clock& SystemClock();

}  // namespace gs
