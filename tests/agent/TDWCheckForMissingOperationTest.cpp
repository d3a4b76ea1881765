#include "agent/TDWCheckForMissingOperation.h"
#include "agent/TDWDocDirRenameHandler.h"

#include "BackupFolderFixture.h"
#include "SaveRecorder.h"
#include "TestSupport.h"

#include "common/TDWFileUtils.h"
#include "common/TDWNotifications.h"

#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDataProperty.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWWorkerPool.h"
#include "platform/notify/TDWNotificationCenter.h"
#include "status/TDWActivityMonitor.h"

#include <QCoreApplication>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

class TDWCheckForMissingOperationTest : public BackupFolderFixture
{
protected:
    void SetUp() override
    {
        BackupFolderFixture::SetUp();
        m_stack.engine->setActivityMonitor(&m_monitor);
    }

    void TearDown() override
    {
        m_stack.engine->setActivityMonitor(nullptr);
        BackupFolderFixture::TearDown();
    }

    // The list of the service has been retrieved completely once.
    void markListRetrieved()
    {
        const TDWAccount::Ptr account = TDWAccount::byUsername(Alice, *m_moc, nullptr);
        ASSERT_TRUE(account);
        const auto iteration = TDWBackupIteration::newWithMoc(*m_moc);
        iteration->setIterationStartTime(QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC));
        account->setLastListIteration(iteration, Docs);
        ASSERT_TRUE(m_moc->save(nullptr));
    }

    void check()
    {
        TDWCheckForMissingOperation operation(*m_stack.engine, Alice, Docs);
        operation.main();
    }

    // One item with `count` backed-up files, those `isGone` names left off the
    // disk; after a check exactly those are missing.
    void expectExactlyTheGoneMissing(int count, const std::function<bool(int)> &isGone)
    {
        markListRetrieved();
        QList<Revision> revisions;
        QList<int> gone;
        for (int i = 0; i < count; ++i) {
            revisions.append({QStringLiteral("File%1.txt").arg(i), TDWDocRev::BackedUp, !isGone(i)});
            if (isGone(i))
                gone.append(i);
        }
        const QList<TDWDocRev::Ptr> revs = addItem(QStringLiteral("doc1"), QStringLiteral("Many"), revisions);
        ASSERT_EQ(revs.size(), revisions.size());

        check();
        // The workers that looked the files up are back in the pool: one left
        // waiting for another batch would hold up the program's exit for ever.
        EXPECT_TRUE(m_stack.engine->workerPool().waitForDone(std::chrono::seconds(10)));

        QList<int> missing;
        for (int i = 0; i < revs.size(); ++i)
            if (storedExportStatus(revs[i]->objectID()) == TDWDocRev::FileMissing)
                missing.append(i);
        EXPECT_EQ(missing, gone);
    }

    TDWActivityMonitor m_monitor{m_stack.engine->masterStore()};
};

TEST_F(TDWCheckForMissingOperationTest, OnlyBackedUpRevisionsWhoseFileIsGoneBecomeMissing)
{
    markListRetrieved();
    struct Case
    {
        const char *name;
        qint64 status;
        bool fileOnDisk;
        qint64 expected;
    };
    const QList<Case> cases = {
        {"backed up, file there", TDWDocRev::BackedUp, true, TDWDocRev::BackedUp},
        {"backed up, file gone", TDWDocRev::BackedUp, false, TDWDocRev::FileMissing},
        {"nothing to download", TDWDocRev::NothingToDownload, false, TDWDocRev::NothingToDownload},
        {"pending", TDWDocRev::DownloadPending, false, TDWDocRev::DownloadPending},
        {"failed", TDWDocRev::DownloadFailed, false, TDWDocRev::DownloadFailed},
        {"missing", TDWDocRev::FileMissing, false, TDWDocRev::FileMissing},
        {"excluded", TDWDocRev::ExcludedByRule, false, TDWDocRev::ExcludedByRule},
    };
    QList<TDWDocRev::Ptr> revs;
    for (int i = 0; i < cases.size(); ++i) {
        // An older revision of each item is backed up and its file is there.
        revs.append(addItem(QStringLiteral("doc%1").arg(i), QStringLiteral("Item%1").arg(i),
                            {{QStringLiteral("Old.txt")}, {QStringLiteral("Item.txt"), cases[i].status, cases[i].fileOnDisk}})
                        .last());
    }
    tdwtest::LogCapture log;
    QSet<TDWManagedObjectID> announced;
    const auto observer = TDWNotificationCenter::defaultCenter().addObserver(TDWNotifications::ExportMissing, [&](const TDWNotification &n) {
        announced.insert(n.userInfo().value(TDWNotifications::DocRevObjectIdKey).value<TDWManagedObjectID>());
    });

    check();
    QCoreApplication::processEvents();
    TDWNotificationCenter::defaultCenter().removeObserver(observer);

    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // Only a file found missing now is announced.
        EXPECT_EQ(announced.contains(revs[i]->objectID()), cases[i].expected == TDWDocRev::FileMissing && cases[i].status == TDWDocRev::BackedUp);
        EXPECT_EQ(storedExportStatus(revs[i]->objectID()), cases[i].expected);
        EXPECT_EQ(log.contains(QStringLiteral("ERROR: Missing file at path “%1”").arg(onDisk(revs[i]->filePath()))),
                  cases[i].expected == TDWDocRev::FileMissing && cases[i].status == TDWDocRev::BackedUp);
    }
    const auto record = m_monitor.indexRetrievalStatusForUsername(Alice, Docs);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->status, TDWActivityMonitor::ValidatingBackups);
}

TEST_F(TDWCheckForMissingOperationTest, AGoneItemFolderIsMadeAgainEmptyForTheDownload)
{
    markListRetrieved();
    const QList<TDWDocRev::Ptr> revs = addItem(QStringLiteral("doc1"), QStringLiteral("Plan"), {{QStringLiteral("Plan.pdf")}, {QStringLiteral("Plan.pdf")}});
    const QString itemFolder = onDisk(accountDir() + QStringLiteral("/Plan"));
    ASSERT_TRUE(QDir(itemFolder).removeRecursively());

    check();

    for (const TDWDocRev::Ptr &rev : revs) {
        EXPECT_EQ(storedExportStatus(rev->objectID()), TDWDocRev::FileMissing);
        EXPECT_TRUE(QFileInfo(onDisk(rev->dirPath())).isDir());
        EXPECT_TRUE(TDWFileUtils::emptyDir(onDisk(rev->dirPath())));
    }
}

// Whatever stands at a file's path counts as its file; a link there is not followed.
TEST_F(TDWCheckForMissingOperationTest, ALinkAtAFilesPathIsTakenForTheFileWithoutFollowingIt)
{
    markListRetrieved();
    QTemporaryDir outsideFolder;
    ASSERT_TRUE(outsideFolder.isValid());
    const QString elsewhere = outsideFolder.filePath(QStringLiteral("Elsewhere.txt"));
    QFile outside(elsewhere);
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    struct Case
    {
        const char *name;
        QString linkTarget;
        qint64 expected;
    };
    const QList<Case> cases = {
        {"a link to nothing", QStringLiteral("/nonexistent/Nothing.txt"), TDWDocRev::BackedUp},
        {"a link to a file outside", elsewhere, TDWDocRev::BackedUp},
        {"nothing", QString(), TDWDocRev::FileMissing},
    };
    QList<TDWDocRev::Ptr> revs;
    for (int i = 0; i < cases.size(); ++i) {
        revs.append(addItem(QStringLiteral("doc%1").arg(i), QStringLiteral("Item%1").arg(i), {{QStringLiteral("Item.txt"), TDWDocRev::BackedUp, false}}).last());
        ASSERT_TRUE(QDir().mkpath(onDisk(revs[i]->dirPath())));
        if (!cases[i].linkTarget.isEmpty()) {
            ASSERT_TRUE(QFile::link(cases[i].linkTarget, onDisk(revs[i]->filePath())));
        }
    }

    check();

    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(storedExportStatus(revs[i]->objectID()), cases[i].expected);
    }
}

TEST_F(TDWCheckForMissingOperationTest, NothingIsCheckedBeforeTheListWasRetrievedOrWhileTheChosenFolderIsAbsent)
{
    const TDWDocRev::Ptr rev = addItem(QStringLiteral("doc1"), QStringLiteral("Plan"), {{QStringLiteral("Plan.pdf"), TDWDocRev::BackedUp, false}}).last();

    check();
    EXPECT_EQ(storedExportStatus(rev->objectID()), TDWDocRev::BackedUp);
    EXPECT_FALSE(m_monitor.indexRetrievalStatusForUsername(Alice, Docs));

    // The chosen folder lies on a volume that is not mounted.
    markListRetrieved();
    const QString unmounted = m_backupFolder + QStringLiteral("-unmounted");
    ASSERT_TRUE(QDir().rename(m_backupFolder, unmounted));
    check();
    ASSERT_TRUE(QDir().rename(unmounted, m_backupFolder));
    EXPECT_EQ(storedExportStatus(rev->objectID()), TDWDocRev::BackedUp);
    EXPECT_FALSE(QFileInfo::exists(onDisk(rev->dirPath())));
}

// What a run stopped between making folders and saving their rows leaves: an
// item folder no item names (with a file a delegate already wrote), and a
// revision folder no revision names. Named ones stay, whatever they hold.
TEST_F(TDWCheckForMissingOperationTest, FoldersNoItemOrRevisionNamesAreRemovedEvenBeforeTheFirstCompleteList)
{
    const QList<TDWDocRev::Ptr> revs = addItem(QStringLiteral("doc1"), QStringLiteral("Plan"), {{QStringLiteral("Plan.pdf")}});
    const TDWDocRev::Ptr pending = addItem(QStringLiteral("doc2"), QStringLiteral("Notes"), {{QStringLiteral("Notes.txt"), TDWDocRev::DownloadPending, false}}).last();
    ASSERT_TRUE(QDir().mkpath(onDisk(pending->dirPath())));
    const QString account = accountDir();
    for (const QString &folder : {QStringLiteral("/Report/1"), QStringLiteral("/Plan/2"), QStringLiteral("/Plan-1")})
        ASSERT_TRUE(QDir().mkpath(onDisk(account + folder)));
    QFile orphanFile(onDisk(account + QStringLiteral("/Report/1/Report.vcf")));
    ASSERT_TRUE(orphanFile.open(QIODevice::WriteOnly));
    orphanFile.write("BEGIN:VCARD\r\n");
    orphanFile.close();
    tdwtest::LogCapture log;

    TDWCheckForMissingOperation(*m_stack.engine, Alice, Docs).removeOrphanFolders();

    for (const QString &folder : {QStringLiteral("/Report"), QStringLiteral("/Plan/2"), QStringLiteral("/Plan-1")}) {
        EXPECT_FALSE(QFileInfo::exists(onDisk(account + folder))) << folder.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Removing the folder “%1”, which no backed-up item names").arg(onDisk(account + folder))))
            << folder.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(onDisk(revs.first()->filePath())));
    EXPECT_TRUE(QFileInfo(onDisk(pending->dirPath())).isDir());
    EXPECT_EQ(QDir(onDisk(account)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), (QStringList{QStringLiteral("Notes"), QStringLiteral("Plan")}));

    // A chosen folder that is absent proves nothing: nothing is touched.
    ASSERT_TRUE(QDir().mkpath(onDisk(account + QStringLiteral("/Report"))));
    const QString unmounted = m_backupFolder + QStringLiteral("-unmounted");
    ASSERT_TRUE(QDir().rename(m_backupFolder, unmounted));
    TDWCheckForMissingOperation(*m_stack.engine, Alice, Docs).removeOrphanFolders();
    ASSERT_TRUE(QDir().rename(unmounted, m_backupFolder));
    EXPECT_TRUE(QFileInfo::exists(onDisk(account + QStringLiteral("/Report"))));
}

// A run stopped once an item folder rename's new paths were saved, before
// the folder moved there or after, or with the new name taken meanwhile: the
// check before the next listing finishes the move, so that no revision is
// called missing, the folder is no orphan, and no record of the move is left.
TEST_F(TDWCheckForMissingOperationTest, AnItemFolderRenameAStoppedRunLeftIsFinishedBeforeAnythingIsCalledMissing)
{
    markListRetrieved();
    struct Case
    {
        const char *name;
        bool folderMoved;
        bool nameTaken;
        const char *expected; // the item folder's name after
    };
    const QList<Case> cases = {
        {"stopped before the move", false, false, "New0"},
        {"stopped after the move", true, false, "New1"},
        {"stopped before the move, new name taken since", false, true, "New2-1"},
    };
    const QString account = accountDir();
    for (int i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QString oldName = QStringLiteral("Old%1").arg(i);
        const QString newName = QStringLiteral("New%1").arg(i);
        const QList<TDWDocRev::Ptr> revs = addItem(QStringLiteral("doc%1").arg(i), oldName, {{oldName + QStringLiteral(".pdf")}, {newName}});
        {
            // The rename's save, and then nothing: as a run killed at that point leaves it.
            std::unique_ptr<TDWManagedObjectContext> moc = m_stack.engine->masterStore().newMoc();
            const auto rev = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(revs.last()->objectID(), nullptr));
            ASSERT_TRUE(rev);
            const std::optional<TDWDocDirRename> rename = TDWDocDirRenameHandler::planForDocRev(*m_stack.engine, *moc, rev);
            ASSERT_TRUE(rename);
            ASSERT_TRUE(moc->save(nullptr));
        }
        if (cases[i].folderMoved) {
            ASSERT_TRUE(QDir().rename(onDisk(account + u'/' + oldName), onDisk(account + u'/' + newName)));
        }
        // By another item, with a file of its own.
        const QList<TDWDocRev::Ptr> other =
            cases[i].nameTaken ? addItem(QStringLiteral("other%1").arg(i), newName, {{newName}}) : QList<TDWDocRev::Ptr>();
        tdwtest::LogCapture log;

        // As a listing after a stopped run checks.
        TDWCheckForMissingOperation check(*m_stack.engine, Alice, Docs);
        check.removeOrphanFolders();
        check.main();

        const StoredPaths stored = storedPaths(QStringLiteral("doc%1").arg(i));
        const QString expected = account + u'/' + QString::fromLatin1(cases[i].expected);
        EXPECT_EQ(stored.docDirPath, expected);
        ASSERT_EQ(stored.revFilePaths.size(), 2);
        for (int n = 0; n < 2; ++n) {
            EXPECT_EQ(stored.revFilePaths[n], QStringLiteral("%1/%2/%3").arg(expected).arg(n + 1).arg(revs[n]->filePath().section(u'/', -1)));
            EXPECT_TRUE(QFileInfo(onDisk(stored.revFilePaths[n])).isFile()) << stored.revFilePaths[n].toStdString();
            EXPECT_EQ(storedExportStatus(revs[n]->objectID()), TDWDocRev::BackedUp);
        }
        EXPECT_FALSE(QFileInfo::exists(onDisk(account + u'/' + oldName)));
        for (const TDWDocRev::Ptr &rev : other)
            EXPECT_TRUE(QFileInfo(onDisk(rev->filePath())).isFile());
        EXPECT_FALSE(log.contains(QStringLiteral("ERROR: "))) << log.lines().join(u'\n').toStdString();
    }
    const auto records = TDWDataProperty::byNamePrefix(QStringLiteral("docDirRename:"), m_store, *m_moc, nullptr);
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->isEmpty());
}

TEST_F(TDWCheckForMissingOperationTest, AmongManyFilesLookedUpTogetherExactlyTheGoneOnesBecomeMissing)
{
    // Enough files in one batch for the lookups to be shared out; every third is gone,
    // the first and the last among them.
    expectExactlyTheGoneMissing(301, [](int i) { return i % 3 == 0; });
}

TEST_F(TDWCheckForMissingOperationTest, AcrossBatchesLookedUpWhileTheNextIsReadExactlyTheGoneOnesBecomeMissing)
{
    // Three batches, the last short: gone files on both sides of each batch's end.
    expectExactlyTheGoneMissing(2100, [](int i) { return i % 7 == 0 || i == 999 || i == 1000 || i == 2099; });
}

TEST_F(TDWCheckForMissingOperationTest, RevisionsAreExaminedInBatchesOfAThousand)
{
    markListRetrieved();
    QList<Revision> many(2500, Revision{QStringLiteral("Gone.txt"), TDWDocRev::BackedUp, false});
    addItem(QStringLiteral("doc1"), QStringLiteral("Many"), many);
    SaveRecorder saves(m_moc->persistentStoreCoordinator());

    check();

    EXPECT_EQ(saves.updatedCounts(), (QList<qsizetype>{1000, 1000, 500}));
}

} // namespace
