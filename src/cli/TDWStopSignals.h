#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

// Ctrl-C (SIGINT) and SIGTERM (the service manager's stop) while a command
// runs. The handler only writes the signal to a pipe; the main thread's event
// loop reads it there and calls `stop`, which cancels the command's work as
// the desktop program's Stop does. A second signal while stopping ends the
// process at once. One at a time; the previous handlers come back when it goes.
class TDWStopSignals
{
public:
    explicit TDWStopSignals(std::function<void()> stop);
    ~TDWStopSignals();
    TDWStopSignals(const TDWStopSignals &) = delete;
    TDWStopSignals &operator=(const TDWStopSignals &) = delete;

    // Whether a stop signal came.
    bool received() const;
    // The status a shell expects of a program that a signal stopped: 128 and
    // the signal's number (130 after SIGINT, 143 after SIGTERM).
    int exitStatus() const;

private:
    std::unique_ptr<QSocketNotifier> m_notifier;
};
