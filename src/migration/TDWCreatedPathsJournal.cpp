/*
 * Keeps an append-only journal of each folder and file the upgrade is about to create, written and
 * flushed to disk before the path is made, so that undo can remove them after an interrupted run.
 * createDirectoryIn, makePath and copyFile each record a path before creating it. undo walks the
 * journal newest first, removes what still exists and then deletes the journal, while discard
 * deletes the journal and leaves the paths alone.
 */
#include "migration/TDWCreatedPathsJournal.h"

#include "common/TDWFileUtils.h"
#include "platform/foundation/TDWFileLock.h"
#include "platform/foundation/TDWPrivateFiles.h"
#include "platform/foundation/TDWSafeFile.h"
#include "platform/foundation/TDWTestKillPoint.h"
#include "platform/store/TDWStoreError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TDWError fileError(const QString &text)
{
    return TDWStoreError::make(TDWStoreError::FileOperation, text);
}

} // namespace

// The journal sits next to the data file: for /x/Tidewell.db it is /x/TidewellDataNew.created.
QString TDWCreatedPathsJournal::pathForDataPath(const QString &dataPath)
{
    return QFileInfo(dataPath).dir().filePath(QStringLiteral("TidewellDataNew.created"));
}

TDWCreatedPathsJournal::TDWCreatedPathsJournal(QString path)
    : m_path(std::move(path))
{
}

bool TDWCreatedPathsJournal::record(const QString &path, TDWError *error)
{
    TDWTestKillPoint::beforeDurableWrite();
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, TDWPrivateFiles::FileMode);
    // NUL ends each path: a name may hold a line break, never a NUL.
    const QByteArray line = QFile::encodeName(path) + '\0';
    // The fsync puts the path on disk before the caller creates it; a short write also counts as a
    // failure.
    const bool written = fd >= 0 && ::write(fd, line.constData(), size_t(line.size())) == line.size() && ::fsync(fd) == 0;
    // errno is saved before close can change it.
    const int saved = errno;
    if (fd >= 0)
        ::close(fd);
    if (!written)
        tdwSetError(error, fileError(QStringLiteral("Unable to write %1: %2").arg(m_path, TDWError::errnoText(saved))));
    return written;
}

QString TDWCreatedPathsJournal::createDirectoryIn(const QString &parent, const QString &title, TDWError *error)
{
    if (!makePath(parent, error))
        return {};
    // Named as TDWFileUtils::createDirectoryIn names it: "Notes", "Notes-1", ...
    const QString base = TDWFileUtils::generateFilenameFromString(title);
    // The first free name wins: with "Notes" and "Notes-1" taken, n reaches 2 and "Notes-2" is
    // tried.
    for (qint64 n = 0;; ++n) {
        const QString candidate = QDir(parent).filePath(n == 0 ? base : QStringLiteral("%1-%2").arg(base).arg(n));
        // A dangling symlink fails QFileInfo::exists but still occupies the name, so it is skipped
        // too.
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink())
            continue;
        // The path is recorded before mkdir, so a crash between the two leaves only an entry that
        // undo skips because the path does not exist.
        if (!record(candidate, error))
            return {};
        if (::mkdir(QFile::encodeName(candidate).constData(), TDWPrivateFiles::FolderMode) == 0)
            return candidate;
        // EEXIST means the name appeared after the check, and the loop moves on to the next
        // candidate.
        if (errno != EEXIST) {
            tdwSetError(error, fileError(QStringLiteral("Unable to create %1: %2").arg(candidate, TDWError::errnoText(errno))));
            return {};
        }
    }
}

bool TDWCreatedPathsJournal::makePath(const QString &path, TDWError *error)
{
    QStringList missing;
    // Walks up to the first existing ancestor, or to the root, whose parent is itself. Prepending
    // puts the shallowest folder first: with /a existing, /a/b/c gives [/a/b, /a/b/c].
    for (QString at = QDir::cleanPath(path); !QFileInfo::exists(at) && at != QFileInfo(at).path(); at = QFileInfo(at).path())
        missing.prepend(at);
    for (const QString &folder : std::as_const(missing)) {
        if (!record(folder, error))
            return false;
        // A failed mkdir is accepted when the folder exists anyway.
        if (::mkdir(QFile::encodeName(folder).constData(), TDWPrivateFiles::FolderMode) != 0 && !QFileInfo(folder).isDir()) {
            tdwSetError(error, fileError(QStringLiteral("Unable to create %1").arg(folder)));
            return false;
        }
    }
    return true;
}

bool TDWCreatedPathsJournal::copyFile(const QString &from, const QString &to, TDWError *error)
{
    // Refusing an existing target keeps a file that was already there out of the journal, so undo
    // never deletes it.
    if (QFileInfo::exists(to)) {
        tdwSetError(error, fileError(QStringLiteral("%1 exists already").arg(to)));
        return false;
    }
    if (!record(to, error))
        return false;
    return TDWSafeFile::copy(from, to, error, TDWPrivateFiles::FileMode, TDWSafeFile::Target::CreateOnly);
}

bool TDWCreatedPathsJournal::undo(TDWError *error)
{
    QFile journal(m_path);
    if (!journal.exists())
        return true;
    if (!journal.open(QIODevice::ReadOnly)) {
        tdwSetError(error, fileError(QStringLiteral("Unable to read %1: %2").arg(m_path, journal.errorString())));
        return false;
    }
    // Splitting on NUL leaves a final empty entry after the trailing NUL, which the loop skips.
    QList<QByteArray> lines = journal.readAll().split('\0');
    journal.close();
    // Newest first: a copied file goes before the folder that holds it.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        if (it->isEmpty())
            continue;
        const QString path = QFile::decodeName(*it);
        const QFileInfo info(path);
        // A path that is already gone, or was never made after being recorded, is not an error.
        if (!info.exists() && !info.isSymLink())
            continue;
        bool removed = false;
        // A symlink is removed as a file rather than followed into a target folder.
        if (info.isDir() && !info.isSymLink()) {
            // rmdir removes only an empty folder, so a folder that still holds other contents
            // stops undo with an error.
            removed = QDir().rmdir(path);
        } else {
            TDWFileLock::setLocked(path, false);
            removed = QFile::remove(path);
        }
        if (!removed) {
            tdwSetError(error, fileError(QStringLiteral("Unable to remove %1, made by an interrupted upgrade").arg(path)));
            return false;
        }
    }
    // The journal is removed only after every path is gone, so a failed undo can be run again.
    discard();
    return true;
}

void TDWCreatedPathsJournal::discard()
{
    QFile::remove(m_path);
}
