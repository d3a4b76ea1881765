/*
 * Replaces flistxattr() and futimens() with versions that wait in passGate() and then call the
 * kernel through syscall(), since calling the libc names would reach these same functions. A
 * WriteGate's constructor shuts the gate, open() or its destructor wakes every waiter, and held()
 * counts arrivals since the last shut.
 */
#include "WriteGate.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex g_mutex;
std::condition_variable g_opened;
bool g_shut = false;
int g_held = 0;

void passGate()
{
    const QCoreApplication *app = QCoreApplication::instance();
    // The main thread, and any thread before a QCoreApplication exists, never waits, so the event
    // loop driving the test cannot block itself.
    if (!app || QThread::currentThread() == app->thread())
        return;
    std::unique_lock lock(g_mutex);
    if (!g_shut)
        return;
    ++g_held;
    g_opened.wait(lock, [] { return !g_shut; });
}

void setShut(bool shut)
{
    std::lock_guard lock(g_mutex);
    g_shut = shut;
    if (shut)
        g_held = 0;
    g_opened.notify_all();
}

} // namespace

extern "C" ssize_t flistxattr(int fd, char *list, size_t size)
{
    passGate();
    return ::syscall(SYS_flistxattr, fd, list, size);
}

extern "C" int futimens(int fd, const struct timespec times[2])
{
    passGate();
    return int(::syscall(SYS_utimensat, fd, nullptr, times, 0));
}

WriteGate::WriteGate()
{
    setShut(true);
}

WriteGate::~WriteGate()
{
    open();
}

void WriteGate::open()
{
    setShut(false);
}

int WriteGate::held()
{
    std::lock_guard lock(g_mutex);
    return g_held;
}
