/*
 * Tests the operation that locks or unlocks every regular file under the backup folder by changing
 * its permission bits. lock(flag, root) is called directly for the walk itself. start() runs a
 * whole pass that takes the folder and the wanted state from the engine's defaults, logs the files
 * it could not change, and records which settings change it carried out. Helpers make files with
 * exact modes and symlinks, and they read modes with lstat, so a link is never confused with its
 * target.
 */
#include "agent/TDWLockUnlockAllBackupFilesOperation.h"

#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"
#include "platform/foundation/TDWUserDefaults.h"

#include "ImmutableFlag.h"
#include "TestEngineContext.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// lstat reports the link itself, not its target. The 07777 mask keeps the permission, setuid,
// setgid and sticky bits and drops the file type.
mode_t modeOf(const QString &path)
{
    struct stat info;
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info.st_mode & 07777;
}

// Makes any missing parent folders and writes one byte. The chmod comes after the write so that
// the umask cannot narrow the mode. An ASSERT here only leaves this helper, and the calling test
// goes on.
void makeFile(const QString &path, mode_t mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The target need not exist, which the dangling link relies on.
void makeLink(const QString &target, const QString &link)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

class TDWLockUnlockAllBackupFilesOperationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_root = tdwtest::freshDir(QStringLiteral("backups"));
        // As start-up would: the operation asks the layout for the backup folder.
        TDWFileMgr::initData(*m_engine);
    }

    QString at(const QString &relative) const { return QDir(m_root).filePath(relative); }

    // Built with the fixture, before SetUp runs.
    const std::unique_ptr<TDWEngineContext> m_engine = tdwtest::makeEngineContext();
    QString m_root;
};

TEST_F(TDWLockUnlockAllBackupFilesOperationTest, LockAndUnlockReachEveryFileAtEveryDepthAndLeaveFoldersAlone)
{
    struct Case
    {
        QString path;
        mode_t initial;
        mode_t locked;
        mode_t unlocked; // only the owner's write bit comes back
    };
    // Locking clears every write bit and unlocking adds back only the owner's. For example, 0664
    // becomes 0444, then 0644, and its group write bit is lost. 0755 goes to 0555 and back, and
    // 0400 has nothing to lock but unlocks to 0600.
    const QList<Case> cases = {
        {QStringLiteral("top.txt"), 0664, 0444, 0644},
        {QStringLiteral("Docs/a/Plan/1/Plan.pdf"), 0644, 0444, 0644},
        {QStringLiteral("Docs/a/Plan/2/.hidden"), 0666, 0444, 0644},
        {QStringLiteral("Docs/a/Budget/1/Budget.xls"), 0400, 0400, 0600},
        {QStringLiteral("Contacts/b/Ann/1/Ann.vcf"), 0755, 0555, 0755},
    };
    for (const Case &c : cases)
        makeFile(at(c.path), c.initial);
    // A folder with an unusual mode, to show that folders are not touched.
    ASSERT_EQ(::chmod(QFile::encodeName(at(QStringLiteral("Docs/a"))).constData(), 0750), 0);

    // Compared with 0 because every file here can be changed.
    EXPECT_EQ(TDWLockUnlockAllBackupFilesOperation::lock(true, m_root), 0);
    for (const Case &c : cases)
        EXPECT_EQ(modeOf(at(c.path)), c.locked) << c.path.toStdString();
    EXPECT_EQ(modeOf(at(QStringLiteral("Docs/a"))), 0750u);
    // Folders keep the owner's write bit after locking, even deep ones.
    EXPECT_EQ(modeOf(at(QStringLiteral("Docs/a/Plan/1"))) & S_IWUSR, mode_t(S_IWUSR));

    EXPECT_EQ(TDWLockUnlockAllBackupFilesOperation::lock(false, m_root), 0);
    for (const Case &c : cases)
        EXPECT_EQ(modeOf(at(c.path)), c.unlocked) << c.path.toStdString();
    EXPECT_EQ(modeOf(at(QStringLiteral("Docs/a"))), 0750u);
}

TEST_F(TDWLockUnlockAllBackupFilesOperationTest, LinksAndWhatTheyPointAtAreLeftAlone)
{
    const QString elsewhere = tdwtest::freshDir(QStringLiteral("elsewhere"));
    const QString outsideFile = QDir(elsewhere).filePath(QStringLiteral("notes.txt"));
    const QString outsideNested = QDir(elsewhere).filePath(QStringLiteral("deep/inner.txt"));
    makeFile(outsideFile, 0644);
    makeFile(outsideNested, 0644);
    makeFile(at(QStringLiteral("Docs/a/Plan/1/Plan.pdf")), 0644);
    makeLink(outsideFile, at(QStringLiteral("Docs/a/Plan/1/link-to-file")));
    makeLink(elsewhere, at(QStringLiteral("Docs/a/link-to-folder")));
    // A folder link back to an ancestor: a walk that followed it would never end.
    makeLink(at(QStringLiteral("Docs")), at(QStringLiteral("Docs/a/Plan/loop")));
    // A link whose target does not exist must not stop the walk.
    makeLink(at(QStringLiteral("nowhere")), at(QStringLiteral("Docs/dangling")));

    EXPECT_EQ(TDWLockUnlockAllBackupFilesOperation::lock(true, m_root), 0);
    EXPECT_EQ(modeOf(at(QStringLiteral("Docs/a/Plan/1/Plan.pdf"))), 0444u);
    // Neither the file behind the file link nor the file inside the linked folder was locked, and
    // the link still points where it did.
    EXPECT_EQ(modeOf(outsideFile), 0644u);
    EXPECT_EQ(modeOf(outsideNested), 0644u);
    EXPECT_EQ(QFile::symLinkTarget(at(QStringLiteral("Docs/a/Plan/1/link-to-file"))), outsideFile);

    // Set read-only first, so that an unlock which followed the link would show up as 0644.
    ASSERT_EQ(::chmod(QFile::encodeName(outsideFile).constData(), 0444), 0);
    EXPECT_EQ(TDWLockUnlockAllBackupFilesOperation::lock(false, m_root), 0);
    EXPECT_EQ(modeOf(at(QStringLiteral("Docs/a/Plan/1/Plan.pdf"))), 0644u);
    EXPECT_EQ(modeOf(outsideFile), 0444u);
}

TEST_F(TDWLockUnlockAllBackupFilesOperationTest, FilesThatCannotBeChangedAreCountedAndLogged)
{
    const QString stuck = at(QStringLiteral("Docs/a/Stuck/1/Stuck.pdf"));
    makeFile(stuck, 0644);
    makeFile(at(QStringLiteral("Docs/a/Free/1/Free.pdf")), 0644);
    // chmod fails on an immutable file even for its owner, which gives a file the walk cannot
    // change.
    if (!setImmutable(stuck, true))
        GTEST_SKIP() << "this user or file system cannot make a file immutable";

    // Points the pass at the test folder through the same setting the application reads.
    m_engine->defaults().setString(m_root, QStringLiteral("altbackuploc"));
    m_engine->defaults().setBool(true, QStringLiteral("lockBackupFiles"));
    tdwtest::LogCapture log;
    auto operation = std::make_shared<TDWLockUnlockAllBackupFilesOperation>(*m_engine);
    // The results are read straight after start(), so the pass has finished by the time it
    // returns.
    operation->start();
    // Cleared at once, so the file can be changed and removed later whatever the expectations
    // find.
    setImmutable(stuck, false);
    m_engine->defaults().removeObjectForKey(QStringLiteral("altbackuploc"));

    EXPECT_EQ(modeOf(stuck), 0644u);
    // The file that could not be changed does not stop the rest of the walk.
    EXPECT_EQ(modeOf(at(QStringLiteral("Docs/a/Free/1/Free.pdf"))), 0444u);
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to lock backup files: 1 could not be changed")));
}

TEST_F(TDWLockUnlockAllBackupFilesOperationTest, APassRecordsTheChangeCountItReadBeforeWalking)
{
    struct Case
    {
        const char *name;
        bool folderExists;
        bool locked;
        mode_t expected;
    };
    const QList<Case> cases = {
        {"lock", true, true, 0444},
        {"unlock", true, false, 0644},
        {"missing folder", false, true, 0},
    };
    TDWUserDefaults *defaults = &m_engine->defaults();
    qint64 changeCount = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh folder, and the missing row uses a path that is never made.
        const QString root = c.folderExists ? tdwtest::freshDir(QStringLiteral("backups")) : at(QStringLiteral("not-there"));
        const QString file = QDir(root).filePath(QStringLiteral("Docs/a/Plan/1/Plan.pdf"));
        // Each file starts in the opposite state, so the pass has to change it.
        if (c.folderExists)
            makeFile(file, c.locked ? 0644 : 0444);
        defaults->setString(root, QStringLiteral("altbackuploc"));
        defaults->setBool(c.locked, QStringLiteral("lockBackupFiles"));
        // The change count is 1, 2 and then 3, so a value left over from an earlier row would not
        // match.
        defaults->setInteger(++changeCount, QStringLiteral("lockBackupFilesLastChanged"));

        auto operation = std::make_shared<TDWLockUnlockAllBackupFilesOperation>(*m_engine);
        operation->start();

        EXPECT_TRUE(operation->isFinished());
        // Recorded even when the folder is missing, and in that case nothing is created.
        EXPECT_EQ(defaults->integerForKey(QStringLiteral("lockBackupFilesLastPerformed")), changeCount);
        if (c.folderExists)
            EXPECT_EQ(modeOf(file), c.expected);
        else
            EXPECT_FALSE(QFileInfo::exists(root));
    }
    // Keeps this folder setting from outliving the test.
    defaults->removeObjectForKey(QStringLiteral("altbackuploc"));
}

} // namespace
