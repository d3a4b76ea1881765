/*
 * Copies a tree entry by entry with std::filesystem, using error codes instead of exceptions, and
 * stops at the first failure.
 */
#include "FolderCopy.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace tdwtest {

namespace {

namespace fs = std::filesystem;

bool copyEntry(const fs::path &from, const fs::path &to)
{
    std::error_code error;
    // symlink_status makes a link show up as a link rather than as its target.
    const fs::file_status status = fs::symlink_status(from, error);
    if (error)
        return false;
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, error);
        return !error;
    }
    if (fs::is_directory(status)) {
        fs::create_directories(to, error);
        if (error)
            return false;
        // An error from the iterator ends the loop and is checked right after it.
        for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error))
            if (!copyEntry(it->path(), to / it->path().filename()))
                return false;
        if (error)
            return false;
    } else if (!fs::is_regular_file(status) || !fs::copy_file(from, to, error)) {
        return false;
    }
    // A folder's time last, after the entries written into it.
    fs::permissions(to, status.permissions(), error);
    // Permissions are set before the time, and a failed step skips the rest and fails the entry.
    const fs::file_time_type modified = error ? fs::file_time_type() : fs::last_write_time(from, error);
    if (!error)
        fs::last_write_time(to, modified, error);
    return !error;
}

} // namespace

bool copyFolder(const QString &from, const QString &to)
{
    // encodeName gives the path's bytes in the file-system encoding.
    return copyEntry(fs::path(QFile::encodeName(from).toStdString()), fs::path(QFile::encodeName(to).toStdString()));
}

} // namespace tdwtest
