/*
 * Routes SIGINT and SIGTERM into the Qt event loop through a pipe. The handler writes one byte to
 * the pipe's non-blocking write end. A QSocketNotifier on the read end wakes the main thread,
 * which drains the pipe, logs the signal and calls `stop`. The pipe, the received signal and the
 * saved handlers are file-scope statics shared by every instance. The destructor restores the
 * saved handlers and closes the pipe.
 */
#include "cli/TDWStopSignals.h"

#include "platform/foundation/TDWError.h"
#include "platform/foundation/TDWLog.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The order here indexes s_previous, so both loops must walk this array.
constexpr int Signals[] = {SIGINT, SIGTERM};

int s_pipe[2] = {-1, -1};
// volatile sig_atomic_t lets the handler store a value that the main thread reads afterwards.
volatile std::sig_atomic_t s_received = 0;
struct sigaction s_previous[std::size(Signals)];

// Async-signal-safe calls only.
void onStopSignal(int signal)
{
    // Asked twice: the user wants out now. What is on disk stays consistent
    // (each write is whole or not there); the next backup completes the rest.
    if (s_received != 0)
        ::_exit(128 + signal);
    s_received = signal;
    // write() can change errno under whatever code the signal interrupted, so errno is restored
    // afterwards.
    const int saved = errno;
    const char byte = char(signal);
    // Only the wake-up matters, not the byte's value. With a non-blocking pipe, a full pipe drops
    // the byte instead of blocking the handler.
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TDWStopSignals::TDWStopSignals(std::function<void()> stop)
{
    s_received = 0;
    // If the pipe cannot be made, no notifier or handler is set up, and the destructor returns
    // early to match.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        tdwLog(QStringLiteral("ERROR: Unable to make the pipe for stop signals: %1").arg(TDWError::errnoText(errno)));
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [stop = std::move(stop)] {
        char byte = 0;
        // Drains every pending byte so the notifier does not fire again for signals already
        // handled.
        while (::read(s_pipe[0], &byte, 1) > 0) {
        }
        tdwLog(QStringLiteral("Stopping on signal %1").arg(int(s_received)));
        stop();
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t k = 0; k < std::size(Signals); ++k)
        ::sigaction(Signals[k], &action, &s_previous[k]);
}

TDWStopSignals::~TDWStopSignals()
{
    if (!m_notifier)
        return;
    for (size_t k = 0; k < std::size(Signals); ++k)
        ::sigaction(Signals[k], &s_previous[k], nullptr);
    // The notifier goes before its descriptor is closed.
    m_notifier.reset();
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
    s_pipe[0] = s_pipe[1] = -1;
}

bool TDWStopSignals::received() const
{
    return s_received != 0;
}

int TDWStopSignals::exitStatus() const
{
    // With no signal received this is 128, so it is meant to be read after received().
    return 128 + int(s_received);
}
