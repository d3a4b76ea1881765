// The browser's restore destinations: a staged result takes the path only
// when committed, so what was there survives a failed, stopped or killed
// restore; drop names are reserved, never just tested.
#include "TestEngineContext.h"
#include "TestSupport.h"
#include "common/TDWEngineContext.h"
#include "common/TDWFileMgr.h"

#include "common/TDWFileUtils.h"
#include "restore/TDWRestoreTarget.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Writes bytes to a path, truncating any old content. An ASSERT failure here leaves only this
// helper, not the test. The QFile closes when it goes out of scope, so the bytes are on disk
// before the caller reads them.
void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives "(none)" when the file cannot be opened, so a missing file fails any comparison with
// expected content instead of reading as empty.
QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

QStringList entries(const QString &folder)
{
    // Hidden entries are listed too, so any staging leftover shows up whatever its name, and
    // sorting by name keeps list comparisons stable.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Start-up's folder layout: a target lists its staging folder in the data folder.
class TDWRestoreTargetTest : public ::testing::Test
{
protected:
    // Runs before each test body, on a context made fresh for each fixture instance.
    void SetUp() override { TDWFileMgr::initData(*m_engine); }

    const std::unique_ptr<TDWEngineContext> m_engine = tdwtest::makeEngineContext();
};

TEST_F(TDWRestoreTargetTest, TheStagedResultReplacesAFileOrAFolderOnlyWhenCommitted)
{
    struct Case
    {
        const char *name;
        bool existingIsFolder;
        TDWRestoreTarget::Kind kind;
        bool commit;
    };
    // The third row puts a file where a folder was, so a commit must replace a folder with a file.
    const Case cases[] = {
        {"file over file", false, TDWRestoreTarget::Kind::File, true},
        {"folder over folder", true, TDWRestoreTarget::Kind::Folder, true},
        {"file over folder", true, TDWRestoreTarget::Kind::File, true},
        {"failed restore keeps the file", false, TDWRestoreTarget::Kind::File, false},
        {"failed restore keeps the folder", true, TDWRestoreTarget::Kind::Folder, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = tdwtest::freshDir(QStringLiteral("target"));
        const QString path = QDir(folder).filePath(QStringLiteral("Report"));
        if (c.existingIsFolder) {
            ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/old")));
        } else {
            write(path, "old");
        }
        TDWRestoreTarget target;
        TDWError error;
        ASSERT_TRUE(target.prepare(path, c.kind, QString(), &error)) << error.description().toStdString();
        // The staging path is a sibling of the target in the same folder, named with the staging
        // prefix.
        ASSERT_TRUE(target.stagedPath().startsWith(folder + QStringLiteral("/") + TDWRestoreTarget::StagingPrefix));
        if (c.kind == TDWRestoreTarget::Kind::Folder)
            write(target.stagedPath() + QStringLiteral("/new"), "new");
        else
            write(target.stagedPath(), "new");
        if (c.commit) {
            ASSERT_TRUE(target.commit(&error)) << error.description().toStdString();
            // A folder target is checked through the file written inside it; a file target is
            // checked by its own content.
            EXPECT_EQ(read(c.kind == TDWRestoreTarget::Kind::Folder ? path + QStringLiteral("/new") : path), "new");
        } else {
            target.discard();
            // A folder is compared by its entry list, and a file's content is wrapped as a
            // one-item list, so both kinds compare against {"old"}.
            EXPECT_EQ(c.existingIsFolder ? entries(path) : QStringList{QString::fromLatin1(read(path))}, QStringList{QStringLiteral("old")});
        }
        // Whether committed or discarded, only "Report" remains, so no staged copy is left beside
        // it.
        EXPECT_EQ(entries(folder), QStringList{QStringLiteral("Report")});
    }
}

TEST_F(TDWRestoreTargetTest, NothingStagedLeavesThePathAlone)
{
    const QString folder = tdwtest::freshDir(QStringLiteral("target"));
    const QString path = QDir(folder).filePath(QStringLiteral("Report.pdf"));
    write(path, "old");
    TDWRestoreTarget target;
    TDWError error;
    ASSERT_TRUE(target.prepare(path, TDWRestoreTarget::Kind::File, QString(), &error));
    // Nothing was written to the staged path, so the commit fails and the old file keeps its
    // content.
    EXPECT_FALSE(target.commit(&error));
    EXPECT_EQ(read(path), "old");
    EXPECT_EQ(entries(folder), QStringList{QStringLiteral("Report.pdf")});
}

TEST_F(TDWRestoreTargetTest, QuickDropsReserveTwoNames)
{
    const QString folder = tdwtest::freshDir(QStringLiteral("drops"));
    write(QDir(folder).filePath(QStringLiteral("Report.pdf")), "mine");
    write(QDir(folder).filePath(QStringLiteral("Report-1.pdf")), "mine too");
    TDWError error;
    const QString first = TDWFileUtils::createEntryWithExtensionIn(folder, QStringLiteral("Report.pdf"), QStringLiteral("pdf"), TDWFileUtils::Entry::File, &error);
    const QString second = TDWFileUtils::createEntryWithExtensionIn(folder, QStringLiteral("Report.pdf"), QStringLiteral("pdf"), TDWFileUtils::Entry::File, &error);
    // With an empty extension and the Folder kind, the reserved entry is made as a directory.
    const QString group = TDWFileUtils::createEntryWithExtensionIn(folder, QStringLiteral("Notes"), QString(), TDWFileUtils::Entry::Folder, &error);
    // Report.pdf and Report-1.pdf are taken, so the first drop reserves Report-2.pdf on disk. The
    // second drop then finds that reservation and gets Report-3.pdf.
    EXPECT_EQ(first, QDir(folder).filePath(QStringLiteral("Report-2.pdf")));
    EXPECT_EQ(second, QDir(folder).filePath(QStringLiteral("Report-3.pdf")));
    EXPECT_TRUE(QFileInfo(group).isDir());

    // A reserved name that no restore filled is taken back; one that was filled stays.
    TDWRestoreTarget unused;
    // As a placeholder, the target treats its path as a reserved name, so discarding it unfilled
    // removes that name.
    unused.setPlaceholder(true);
    ASSERT_TRUE(unused.prepare(first, TDWRestoreTarget::Kind::File, QString(), &error));
    unused.discard();
    EXPECT_FALSE(QFileInfo::exists(first));
    TDWRestoreTarget used;
    used.setPlaceholder(true);
    ASSERT_TRUE(used.prepare(second, TDWRestoreTarget::Kind::File, QString(), &error));
    write(used.stagedPath(), "restored");
    // A committed placeholder keeps the restored content, and the user's own Report.pdf is left
    // untouched.
    ASSERT_TRUE(used.commit(&error));
    EXPECT_EQ(read(second), "restored");
    EXPECT_EQ(read(QDir(folder).filePath(QStringLiteral("Report.pdf"))), "mine");
}

} // namespace
