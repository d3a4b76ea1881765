/*
 * Keeps one process-wide log state behind a mutex. Each line is flattened to a single line and
 * stamped with the local time. It is then written to stderr when allowed and to the log file, and
 * handed to the observer outside the lock.
 */
#include "platform/foundation/TDWLog.h"
#include "platform/foundation/TDWPrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct LogState
{
    std::mutex mutex;
    QString path;
    FILE *file = nullptr;
    bool terminal = true;
    std::function<void(const QString &)> observer;
};

LogState &state()
{
    // A function-local static: it is built once, on first use, from whichever thread logs first.
    static LogState s;
    return s;
}

} // namespace

namespace TDWLog {

namespace {

void write(const QString &text, bool toTerminal)
{
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QByteArray utf8 = flat.toUtf8();
    // The local time in ISO form with milliseconds, a space, the flattened text and a newline.
    const QByteArray stamped = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toUtf8() + ' ' + utf8 + '\n';

    LogState &s = state();
    std::function<void(const QString &)> observer;
    {
        std::lock_guard lock(s.mutex);
        if (toTerminal && s.terminal)
            std::fwrite(stamped.constData(), 1, size_t(stamped.size()), stderr);
        if (s.file) {
            std::fwrite(stamped.constData(), 1, size_t(stamped.size()), s.file);
            // Flushed after every line, so that the file holds each line as soon as it is logged.
            std::fflush(s.file);
        }
        // Copied under the lock and called after the lock is released, so that an observer that
        // logs in turn does not block on the same mutex.
        observer = s.observer;
    }
    if (observer)
        observer(flat);
}

} // namespace

void line(const QString &text)
{
    write(text, true);
}

void fileLine(const QString &text)
{
    write(text, false);
}

void setTerminal(bool on)
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    s.terminal = on;
}

void setLogFile(const QString &path)
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    // The open file is closed first, so an empty path or a failed open leaves no file being
    // written.
    if (s.file) {
        std::fclose(s.file);
        s.file = nullptr;
    }
    s.path = path;
    if (path.isEmpty())
        return;
    TDWPrivateFiles::makeFolder(QFileInfo(path).absolutePath());
    // Private from the start: error bodies from the token endpoint are logged
    // as they come. A log left readable by an older version is made private too.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // The path stays recorded for logFile() even though nothing will be written to it.
    if (fd < 0)
        return;
    ::fchmod(fd, 0600);
    s.file = ::fdopen(fd, "a");
    // When fdopen fails, the descriptor is still owned here and must be closed.
    if (!s.file)
        ::close(fd);
}

QString logFile()
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    return s.path;
}

void setObserver(std::function<void(const QString &)> observer)
{
    LogState &s = state();
    std::lock_guard lock(s.mutex);
    s.observer = std::move(observer);
}

} // namespace TDWLog
