/*
 * Tests TDWCreatedPathsJournal, which creates folders and copies files on the caller's behalf and
 * removes what it made when undo is called. Each test works in its own QTemporaryDir, writes
 * source files with chosen permissions, and reads results back with QFile and stat so the checks
 * do not go through the journal. The journal's own file is kept in the same temporary folder.
 */
#include "migration/TDWCreatedPathsJournal.h"
#include "platform/foundation/TDWError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// A fatal ASSERT in a void helper returns only from the helper; the calling test keeps running and
// reports that failure alongside any later mismatch.
void writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions permissions)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    // Permissions are applied only after the bytes are written and the file is closed, so an
    // owner-read-only mode cannot block the write.
    ASSERT_TRUE(file.setPermissions(permissions));
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives empty bytes, which then differ from any expected content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString &path)
{
    struct stat info;
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits, so a plain 0600 file compares equal to mode_t(0600); 0 means stat failed.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// A copied backup file is private whatever the old one's mode, and is taken
// away again by the journal's undo.
TEST(TDWCreatedPathsJournal, CopiesArePrivateAndUndone)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString from = folder.filePath(QStringLiteral("old.pdf"));
    // The source is 0644, readable by group and others, so a 0600 copy shows the mode is not
    // carried over.
    writeFile(from, "lease", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QString to = folder.filePath(QStringLiteral("1/Lease.pdf"));
    TDWCreatedPathsJournal journal(folder.filePath(QStringLiteral("journal")));
    TDWError error;
    // The folder "1" is made through the journal, not directly, so undo removes it as well.
    ASSERT_TRUE(journal.makePath(QFileInfo(to).path(), &error)) << error.description().toStdString();
    ASSERT_TRUE(journal.copyFile(from, to, &error)) << error.description().toStdString();
    EXPECT_EQ(contents(to), QByteArrayLiteral("lease"));
    EXPECT_EQ(modeOf(to), mode_t(0600));
    // The Hidden flag makes the listing include dot files, so no temporary file may be left beside
    // the copy.
    EXPECT_EQ(QDir(QFileInfo(to).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Lease.pdf")});

    ASSERT_TRUE(journal.undo(&error)) << error.description().toStdString();
    EXPECT_FALSE(QFileInfo::exists(to));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(to).path()));
    // Undo removes only what the journal made: the source keeps its bytes.
    EXPECT_EQ(contents(from), QByteArrayLiteral("lease"));
}

// A file already at the copy's name is the user's: it is neither replaced nor
// named in the journal, so undo leaves it.
TEST(TDWCreatedPathsJournal, ATakenNameIsNeitherReplacedNorUndone)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString from = folder.filePath(QStringLiteral("old.pdf"));
    const QString to = folder.filePath(QStringLiteral("Lease.pdf"));
    writeFile(from, "new", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeFile(to, "mine", QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    TDWCreatedPathsJournal journal(folder.filePath(QStringLiteral("journal")));
    TDWError error;
    // Copying onto an existing name fails, and the error is filled in.
    EXPECT_FALSE(journal.copyFile(from, to, &error));
    EXPECT_FALSE(error.isNull());
    // Undo still succeeds when nothing was recorded.
    ASSERT_TRUE(journal.undo(&error));
    EXPECT_EQ(contents(to), QByteArrayLiteral("mine"));
}
