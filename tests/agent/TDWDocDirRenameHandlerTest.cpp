/*
 * Tests how an item's folder is renamed to follow its latest revision's title. The chosen name is
 * checked against folders and plain files already in the account folder and gets a numeric suffix
 * when taken; afterwards stored paths and the disk are compared. Other tests remove the folder
 * first or make the move or the save fail, and expect stored paths and folders to stay as they
 * were, with an error logged. A last test races threads making same-named folders against the
 * rename and checks that none of theirs is taken over.
 */
#include "agent/TDWDocDirRenameHandler.h"

#include "BackupFolderFixture.h"
#include "ImmutableFlag.h"
#include "TestSupport.h"

#include "common/TDWFileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One row of the collision table; its name is also the gtest parameter name and the printed label.
struct RenameCase
{
    const char *name;
    QString folder;        // the item folder's name before
    QString oldTitle;      // of the first revision
    QString newTitle;      // of the second, the one considered
    QStringList taken;     // folders already in the account folder
    QStringList takenFiles; // plain files already in the account folder
    QString expected;      // the item folder's name after
};

// Lets gtest show a failing parameter by its name instead of dumping its bytes.
void PrintTo(const RenameCase &c, std::ostream *out)
{
    *out << c.name;
}

class TDWDocDirRenameHandlerTest : public BackupFolderFixture
{
protected:
    // accountDir and itemDir give stored paths, so onDisk must wrap them before any file system
    // call, as accountPath does here.
    QString accountPath() const { return onDisk(accountDir()); }
    QString itemDir(const QString &folder) const { return accountDir() + QLatin1Char('/') + folder; }

    // The stored paths of an item in folder `folder` whose two revisions are
    // named after the titles.
    StoredPaths expectedPaths(const QString &folder, const QString &firstTitle, const QString &secondTitle) const
    {
        // Revision folders are numbered 1 and 2 in order, and each file name comes from
        // TDWFileUtils::generateFilenameFromString on its title. For example, folder Plan with
        // titles Plan.pdf and Budget gives Plan/1/ and Plan/2/ with the names derived from those
        // titles.
        const QString dir = itemDir(folder);
        return {dir,
                {dir + QStringLiteral("/1"), dir + QStringLiteral("/2")},
                {dir + QStringLiteral("/1/") + TDWFileUtils::generateFilenameFromString(firstTitle),
                 dir + QStringLiteral("/2/") + TDWFileUtils::generateFilenameFromString(secondTitle)}};
    }

    // Compares all three stored path lists, then requires each expected file on disk, so a rename
    // that updated the rows without moving the folder fails here.
    void expectPaths(const StoredPaths &actual, const StoredPaths &expected)
    {
        EXPECT_EQ(actual.docDirPath, expected.docDirPath);
        EXPECT_EQ(actual.revDirPaths, expected.revDirPaths);
        EXPECT_EQ(actual.revFilePaths, expected.revFilePaths);
        for (const QString &file : expected.revFilePaths)
            EXPECT_TRUE(QFileInfo(onDisk(file)).isFile()) << file.toStdString();
    }
};

class TDWDocDirRenameCollisionTest : public TDWDocDirRenameHandlerTest, public ::testing::WithParamInterface<RenameCase>
{
};

TEST_P(TDWDocDirRenameCollisionTest, TheFolderFollowsTheTitleToAFreeName)
{
    const RenameCase &c = GetParam();
    for (const QString &taken : c.taken)
        ASSERT_TRUE(QDir().mkpath(QDir(accountPath()).filePath(taken)));
    for (const QString &takenFile : c.takenFiles) {
        QFile file(QDir(accountPath()).filePath(takenFile));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QList<TDWDocRev::Ptr> revs = addItem(QStringLiteral("doc1"), c.folder, {{c.oldTitle}, {c.newTitle}});

    // Only the second, latest revision is passed, so its title decides the new name.
    TDWDocDirRenameHandler::considerDocDirRenameForDocRevId(*m_stack.engine, revs.last()->objectID());

    expectPaths(storedPaths(QStringLiteral("doc1")), expectedPaths(c.expected, c.oldTitle, c.newTitle));
    // When the name stays the same, the old folder is the result and must still exist, so the
    // absence check applies only to a real move.
    if (c.expected != c.folder) {
        EXPECT_FALSE(QFileInfo::exists(onDisk(itemDir(c.folder))));
    }
    // Taken folders must still be empty and taken files still plain files: the item was never
    // moved into or over them.
    for (const QString &taken : c.taken)
        EXPECT_TRUE(TDWFileUtils::emptyDir(QDir(accountPath()).filePath(taken))) << taken.toStdString();
    for (const QString &takenFile : c.takenFiles)
        EXPECT_TRUE(QFileInfo(QDir(accountPath()).filePath(takenFile)).isFile()) << takenFile.toStdString();
}

// Plan-0 does not count as a numbered Plan, so that folder becomes Plan. For Budget.xls, the
// folders Budget and Budget-2 and the file Budget-1 each block a name, so the first free one is
// Budget-3, without the extension. A title of slashes alone falls back to blank.
INSTANTIATE_TEST_SUITE_P(
    Renames, TDWDocDirRenameCollisionTest,
    ::testing::Values(RenameCase{"based_on_the_title", QStringLiteral("Plan"), QStringLiteral("Plan.pdf"), QStringLiteral("Plan.pdf"), {}, {},
                                 QStringLiteral("Plan")},
                      RenameCase{"numbered_and_based_on_the_title", QStringLiteral("Plan-2"), QStringLiteral("Plan.pdf"), QStringLiteral("Plan.pdf"),
                                 {}, {}, QStringLiteral("Plan-2")},
                      RenameCase{"numbered_zero_is_not_based", QStringLiteral("Plan-0"), QStringLiteral("Plan.pdf"), QStringLiteral("Plan.pdf"), {},
                                 {}, QStringLiteral("Plan")},
                      RenameCase{"new_title", QStringLiteral("Plan"), QStringLiteral("Plan.pdf"), QStringLiteral("Budget"), {}, {},
                                 QStringLiteral("Budget")},
                      RenameCase{"new_title_taken_by_an_empty_folder", QStringLiteral("Plan"), QStringLiteral("Plan.pdf"), QStringLiteral("Budget"),
                                 {QStringLiteral("Budget")}, {}, QStringLiteral("Budget-1")},
                      RenameCase{"new_title_taken_by_folders_and_a_file", QStringLiteral("Plan"), QStringLiteral("Plan.pdf"),
                                 QStringLiteral("Budget.xls"), {QStringLiteral("Budget"), QStringLiteral("Budget-2")}, {QStringLiteral("Budget-1")},
                                 QStringLiteral("Budget-3")},
                      RenameCase{"title_without_an_allowed_character", QStringLiteral("Plan"), QStringLiteral("Plan.pdf"), QStringLiteral("///"), {},
                                 {}, QStringLiteral("blank")}),
    [](const ::testing::TestParamInfo<RenameCase> &info) { return std::string(info.param.name); });

// The folder was deleted, so the move fails and the rows keep the old folder and the old file
// paths, and nothing appears under the new name.
TEST_F(TDWDocDirRenameHandlerTest, AFolderMissingOnDiskKeepsTheStoredPaths)
{
    const QList<TDWDocRev::Ptr> revs = addItem(QStringLiteral("doc1"), QStringLiteral("Plan"), {{QStringLiteral("Plan.pdf")}, {QStringLiteral("Budget")}});
    ASSERT_TRUE(QDir(onDisk(itemDir(QStringLiteral("Plan")))).removeRecursively());
    tdwtest::LogCapture log;

    TDWDocDirRenameHandler::considerDocDirRenameForDocRevId(*m_stack.engine, revs.last()->objectID());

    const StoredPaths stored = storedPaths(QStringLiteral("doc1"));
    EXPECT_EQ(stored.docDirPath, itemDir(QStringLiteral("Plan")));
    EXPECT_EQ(stored.revFilePaths, expectedPaths(QStringLiteral("Plan"), QStringLiteral("Plan.pdf"), QStringLiteral("Budget")).revFilePaths);
    EXPECT_FALSE(QFileInfo::exists(onDisk(itemDir(QStringLiteral("Budget")))));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to move “%1” to “%2”.  Aborting rename.  Error: ")
                                 .arg(onDisk(itemDir(QStringLiteral("Plan"))), onDisk(itemDir(QStringLiteral("Budget"))))));
}

TEST_F(TDWDocDirRenameHandlerTest, AFailedMoveLeavesFolderAndStoreAsTheyWere)
{
    const QList<TDWDocRev::Ptr> revs = addItem(QStringLiteral("doc1"), QStringLiteral("Plan"), {{QStringLiteral("Plan.pdf")}, {QStringLiteral("Budget")}});
    // An immutable account folder makes renaming its child fail; where the flag cannot be set, the
    // test is skipped rather than passing for the wrong reason.
    if (!setImmutable(accountPath(), true))
        GTEST_SKIP() << "this user or file system cannot make a folder immutable";
    tdwtest::LogCapture log;

    TDWDocDirRenameHandler::considerDocDirRenameForDocRevId(*m_stack.engine, revs.last()->objectID());
    // Cleared right after the call so that the fixture's teardown can remove the folder.
    setImmutable(accountPath(), false);

    expectPaths(storedPaths(QStringLiteral("doc1")), expectedPaths(QStringLiteral("Plan"), QStringLiteral("Plan.pdf"), QStringLiteral("Budget")));
    EXPECT_FALSE(QFileInfo::exists(onDisk(itemDir(QStringLiteral("Budget")))));
    EXPECT_TRUE(log.contains(QStringLiteral("Aborting rename.")));
}

TEST_F(TDWDocDirRenameHandlerTest, AFailedSaveMovesNothing)
{
    const QList<TDWDocRev::Ptr> revs = addItem(QStringLiteral("doc1"), QStringLiteral("Plan"), {{QStringLiteral("Plan.pdf")}, {QStringLiteral("Budget")}});
    // With revision updates refused, the save fails; the expectations below show that no folder
    // was moved, neither under the old name nor under Budget.
    refuseRevisionUpdates();
    tdwtest::LogCapture log;

    TDWDocDirRenameHandler::considerDocDirRenameForDocRevId(*m_stack.engine, revs.last()->objectID());

    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to save after document directory rename: ")));
    // Every revision's stored path still leads to its file.
    expectPaths(storedPaths(QStringLiteral("doc1")), expectedPaths(QStringLiteral("Plan"), QStringLiteral("Plan.pdf"), QStringLiteral("Budget")));
    EXPECT_FALSE(QFileInfo::exists(onDisk(itemDir(QStringLiteral("Budget")))));
}

TEST_F(TDWDocDirRenameHandlerTest, FoldersMadeMeanwhileUnderTheNewNameAreNeverTakenOver)
{
    // Four threads each make 25 folders named after Budget while the rename runs, so the new name
    // is contested many times.
    constexpr int Makers = 4;
    constexpr int FoldersEach = 25;
    const QList<TDWDocRev::Ptr> revs = addItem(QStringLiteral("doc1"), QStringLiteral("Plan"), {{QStringLiteral("Plan.pdf")}, {QStringLiteral("Budget")}});
    const QString parent = accountPath();

    // Other items' folders appear under the same name while the rename runs;
    // each must stay the empty folder its maker made.
    std::vector<QStringList> made(Makers);
    std::vector<std::thread> makers;
    for (int i = 0; i < Makers; ++i) {
        // Each thread appends only to its own list, so the lists need no lock.
        makers.emplace_back([&made, &parent, i] {
            for (int n = 0; n < FoldersEach; ++n)
                made[size_t(i)].append(TDWFileUtils::createDirectoryIn(parent, QStringLiteral("Budget")));
        });
    }
    TDWDocDirRenameHandler::considerDocDirRenameForDocRevId(*m_stack.engine, revs.last()->objectID());
    for (std::thread &maker : makers)
        maker.join();

    const StoredPaths stored = storedPaths(QStringLiteral("doc1"));
    const QString renamed = stored.docDirPath.section(QLatin1Char('/'), -1);
    // The item must still land on a name that TDWFileUtils::dirName accepts for Budget, whichever
    // one the race left free.
    EXPECT_TRUE(TDWFileUtils::dirName(renamed, QStringLiteral("Budget"))) << renamed.toStdString();
    expectPaths(stored, expectedPaths(renamed, QStringLiteral("Plan.pdf"), QStringLiteral("Budget")));
    QSet<QString> distinct;
    for (const QStringList &folders : made) {
        for (const QString &folder : folders) {
            EXPECT_TRUE(TDWFileUtils::emptyDir(folder)) << folder.toStdString();
            distinct.insert(folder);
        }
    }
    // All 100 paths are distinct, so no two makers got the same folder, and none equals the item's
    // folder, so the rename never moved into a folder made meanwhile.
    EXPECT_EQ(distinct.size(), Makers * FoldersEach);
    EXPECT_FALSE(distinct.contains(onDisk(stored.docDirPath)));
}

} // namespace
