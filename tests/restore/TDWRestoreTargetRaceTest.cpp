// A restore whose path was empty when it was prepared must not replace what
// another program put there a moment later, before the result moved in. The
// moment is made certain here: this program's lstat() (the look the target
// takes) creates that file just after answering that nothing is there. That
// is why this test is a program of its own.
#include "TestEngineContext.h"
#include "TestSupport.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"

#include "restore/TDWRestoreTarget.h"
#include "restore/TDWRestoreTargetError.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path whose look is answered "nothing there" and then filled; empty: every look as usual.
QByteArray g_racedPath;
bool g_raced = false;

} // namespace

extern "C" int lstat(const char *path, struct stat *info)
{
    const int result = ::fstatat(AT_FDCWD, path, info, AT_SYMLINK_NOFOLLOW);
    if (result != 0 && !g_racedPath.isEmpty() && g_racedPath == path && !g_raced) {
        g_raced = true;
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)::write(fd, "theirs", 6);
            ::close(fd);
        }
    }
    return result;
}

namespace {

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// Start-up's folder layout: a target lists its staging folder in the data folder.
class TDWRestoreTargetTest : public ::testing::Test
{
protected:
    void SetUp() override { TDWFileMgr::initData(*m_engine); }

    const std::unique_ptr<TDWEngineContext> m_engine = tdwtest::makeEngineContext();
};

TEST_F(TDWRestoreTargetTest, AFileThatAppearsAfterTheLookIsNeverReplaced)
{
    for (const TDWRestoreTarget::Kind kind : {TDWRestoreTarget::Kind::File, TDWRestoreTarget::Kind::Folder}) {
        SCOPED_TRACE(int(kind));
        const QString folder = tdwtest::freshDir(QStringLiteral("race"));
        const QString path = QDir(folder).filePath(QStringLiteral("Report"));
        TDWRestoreTarget target;
        TDWError error;
        g_racedPath = QFile::encodeName(path);
        g_raced = false;
        ASSERT_TRUE(target.prepare(path, kind, QString(), &error)) << error.description().toStdString();
        g_racedPath.clear();
        ASSERT_TRUE(g_raced) << "the target no longer looks with lstat(); this test must follow it";
        QFile staged(kind == TDWRestoreTarget::Kind::Folder ? target.stagedPath() + QStringLiteral("/new") : target.stagedPath());
        ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
        staged.write("new");
        staged.close();

        const bool committed = target.commit(&error);

        EXPECT_FALSE(committed);
        EXPECT_EQ(error.domain(), TDWRestoreTargetError::Domain);
        EXPECT_EQ(error.code(), TDWRestoreTargetError::Taken);
        EXPECT_EQ(read(path), "theirs");
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Report")});
    }
}

} // namespace
