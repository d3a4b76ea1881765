// Pruning after a successful list retrieval: old revisions, items and links
// out of the store and then their files off the disk, outdated iterations,
// the limited Drive clean-up, and list-page folders older than a week.
#include "DataObjectsTestSupport.h"

#include "agent/TDWLockUnlockAllBackupFilesOperation.h"
#include "common/TDWFileMgr.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocParent.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/foundation/TDWClock.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "services/TDWListRetrievalPruner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

const QString User = QStringLiteral("user@example.com");
const QString Docs = QStringLiteral("docs");
// This is seconds per day. The cut-offs and DeleteReferenceDeltaSeconds are in seconds.
constexpr qint64 Day = 86400;

// Each test builds items and revisions in the context, saves them, runs the pruner, and then reads
// back from the store after a reset.
class TDWListRetrievalPrunerTest : public ::testing::Test
{
protected:
    // Every test works in this one account's Docs store.
    void SetUp() override { stack.addAccount(User, {Docs}); }
    // Removing the default after each test stops a cut-off set by one test from reaching the next.
    void TearDown() override { stack.engine->defaults().removeObjectForKey(QStringLiteral("DeleteReferenceDeltaSeconds")); }

    // The value is truncated to whole seconds in UTC, so a date read back from the store compares
    // equal to the one that was set (see recentStart).
    QDateTime daysAgo(qint64 days) const { return QDateTime::fromSecsSinceEpoch(TDWClock::now().toSecsSinceEpoch() - days * Day, Qt::UTC); }
    QString itemsFolder() const { return TDWFileMgr::backedUpItemsPathForService(Docs); }

    // The item's folder path is its docId, which is where addRev writes its files. Nothing is
    // stored until save().
    TDWDoc::Ptr addDoc(const QString &docId, const QString &docType = QStringLiteral("document"), bool deleted = false)
    {
        const TDWDoc::Ptr doc = TDWDoc::newWithMoc(*stack.moc, stack.store(User, Docs));
        doc->setAccountUsername(User);
        doc->setService(Docs);
        doc->setDocId(docId);
        doc->setDocType(docType);
        doc->setDeleted(deleted);
        doc->setDirPath(docId);
        return doc;
    }

    // A revision whose file is written under the item's folder; a null date keeps it open.
    TDWDocRev::Ptr addRev(const TDWDoc::Ptr &doc, int number, bool latest, const QDateTime &obsoleted)
    {
        const TDWDocRev::Ptr rev = TDWDocRev::newWithMoc(*stack.moc, stack.store(User, Docs));
        rev->setDoc(doc);
        rev->setLatest(latest);
        // The first-seen date is 800 days ago, older than any cut-off these tests use, so only the
        // obsoleted date decides.
        rev->setFirstSeenDate(daysAgo(800));
        rev->setObsoletedDate(obsoleted);
        // For example, item "kept" with revision 1 gives "kept/1/file.txt".
        const QString file = QStringLiteral("%1/%2/file.txt").arg(doc->docId()).arg(number);
        rev->setFilePath(file);
        // The parent folders are made first, because opening the QFile does not create them.
        QDir().mkpath(QFileInfo(QDir(itemsFolder()).filePath(file)).path());
        QFile out(QDir(itemsFolder()).filePath(file));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
        return rev;
    }

    // The reset makes later reads fetch from the store instead of cached objects. An ASSERT in a
    // void helper only returns from the helper, and the test goes on.
    void save()
    {
        TDWError error;
        ASSERT_TRUE(stack.moc->save(&error)) << error.description().toStdString();
        stack.moc->reset();
    }

    // A new pruner is made for each call. The reset afterwards lets docIds see what was pruned.
    void prune(bool limitedFullRun = false)
    {
        TDWListRetrievalPruner(*stack.engine, User, Docs, stack.store(User, Docs)).deleteOldBackups(limitedFullRun);
        stack.moc->reset();
    }

    // Each item is "docId:revision count", sorted. For example, "kept:2" means kept with two
    // revisions left.
    QStringList docIds()
    {
        QStringList ids;
        TDWError error;
        for (const TDWDoc::Ptr &doc : TDWDoc::allByStore(stack.store(User, Docs), *stack.moc, &error).value_or(QList<TDWDoc::Ptr>()))
            ids << doc->docId() + u':' + QString::number(doc->docRevs().size());
        stack.moc->reset();
        ids.sort();
        return ids;
    }

    bool exists(const QString &relative) const { return QFileInfo::exists(QDir(itemsFolder()).filePath(relative)); }

    dotest::MetadataStack stack;
};

TEST_F(TDWListRetrievalPrunerTest, RevisionsClosedBeforeTheCutOffGoWithTheirFiles)
{
    const TDWDoc::Ptr kept = addDoc(QStringLiteral("kept"));
    // Revision 1 (closed 91 days ago) goes and revision 2 (closed 89 days ago) stays, so the
    // default cut-off lies between 89 and 91 days.
    addRev(kept, 1, false, daysAgo(91));
    addRev(kept, 2, false, daysAgo(89));
    addRev(kept, 3, true, {});
    // A deleted item whose latest revision closed 95 days ago goes whole, along with its folder
    // and its event database.
    const TDWDoc::Ptr gone = addDoc(QStringLiteral("gone"), QStringLiteral("document"), true);
    addRev(gone, 1, false, daysAgo(200));
    addRev(gone, 2, true, daysAgo(95));
    gone->setDatabaseFilePath(QStringLiteral("gone.sqlite"));
    const QString eventStore = QDir(TDWMasterStore::applicationSupportFolder()).filePath(QStringLiteral("calendarevents/gone.sqlite"));
    QDir().mkpath(QFileInfo(eventStore).path());
    // The file only has to exist, so it is opened once to create it empty.
    QFile(eventStore).open(QIODevice::WriteOnly);
    save();
    // A locked file is unlocked and removed.
    TDWLockUnlockAllBackupFilesOperation::lock(true, QDir(itemsFolder()).filePath(QStringLiteral("kept/1/file.txt")));

    prune();
    EXPECT_EQ(docIds(), QStringList({"kept:2"}));
    EXPECT_FALSE(exists(QStringLiteral("kept/1")));
    EXPECT_TRUE(exists(QStringLiteral("kept/2/file.txt")));
    EXPECT_TRUE(exists(QStringLiteral("kept/3/file.txt")));
    EXPECT_FALSE(exists(QStringLiteral("gone")));
    EXPECT_FALSE(QFileInfo::exists(eventStore));
}

TEST_F(TDWListRetrievalPrunerTest, TheUserDefaultSetsTheCutOffOrKeepsEverything)
{
    const TDWDoc::Ptr doc = addDoc(QStringLiteral("doc"));
    // Three runs with the same data. A value of -1 keeps everything. Eleven days keeps the
    // revision closed 10 days ago. Nine days removes it, leaving "doc:1".
    addRev(doc, 1, false, daysAgo(10));
    addRev(doc, 2, true, {});
    save();
    stack.engine->defaults().setInteger(-1, QStringLiteral("DeleteReferenceDeltaSeconds"));
    prune();
    EXPECT_EQ(docIds(), QStringList({"doc:2"}));
    stack.engine->defaults().setInteger(11 * Day, QStringLiteral("DeleteReferenceDeltaSeconds"));
    prune();
    EXPECT_EQ(docIds(), QStringList({"doc:2"}));
    stack.engine->defaults().setInteger(9 * Day, QStringLiteral("DeleteReferenceDeltaSeconds"));
    prune();
    EXPECT_EQ(docIds(), QStringList({"doc:1"}));
}

TEST_F(TDWListRetrievalPrunerTest, AFolderStaysWhileItHoldsAVisibleEntry)
{
    const TDWDoc::Ptr doc = addDoc(QStringLiteral("doc"));
    addRev(doc, 1, false, daysAgo(100));
    addRev(doc, 2, false, daysAgo(100));
    addRev(doc, 3, true, {});
    save();
    // Opening for writing creates an empty file next to the pruned revision's own file, in a
    // folder that addRev already made.
    QFile(QDir(itemsFolder()).filePath(QStringLiteral("doc/1/notes.txt"))).open(QIODevice::WriteOnly);
    QFile(QDir(itemsFolder()).filePath(QStringLiteral("doc/2/.hidden"))).open(QIODevice::WriteOnly);
    prune();
    // The folder stays because notes.txt is still visible in it. Revision 2's folder holds only a
    // hidden file, which does not count, so it goes.
    EXPECT_TRUE(exists(QStringLiteral("doc/1/notes.txt")));
    EXPECT_FALSE(exists(QStringLiteral("doc/1/file.txt")));
    EXPECT_FALSE(exists(QStringLiteral("doc/2")));
}

TEST_F(TDWListRetrievalPrunerTest, ALimitedFullDriveRunDropsEveryOtherTypeAndOldLinksAndIterations)
{
    const TDWDoc::Ptr pdf = addDoc(QStringLiteral("pdf"), QStringLiteral("file"));
    addRev(pdf, 1, true, {});
    const TDWDoc::Ptr document = addDoc(QStringLiteral("document"), QStringLiteral("document"));
    addRev(document, 1, true, {});
    const TDWDocParent::Ptr link = TDWDocParent::newWithMoc(*stack.moc, stack.store(User, Docs));
    link->setDoc(document);
    link->setParentDoc(pdf);
    link->setAssocCurrent(false);
    // The link closed 100 days ago must be gone after the limited run (checked below).
    link->setObsoletedDate(daysAgo(100));
    const TDWBackupIteration::Ptr old = TDWBackupIteration::newWithMoc(*stack.moc);
    old->setIterationStartTime(daysAgo(100));
    const TDWBackupIteration::Ptr recent = TDWBackupIteration::newWithMoc(*stack.moc);
    const QDateTime recentStart = daysAgo(1);
    recent->setIterationStartTime(recentStart);
    save();

    // An ordinary run leaves the "file"-typed item. The limited full run removes it and its folder
    // but keeps the "document" one.
    prune(false);
    EXPECT_EQ(docIds(), QStringList({"document:1", "pdf:1"}));
    prune(true);
    EXPECT_EQ(docIds(), QStringList({"document:1"}));
    EXPECT_FALSE(exists(QStringLiteral("pdf")));
    // The iteration started 100 days ago is outdated and pruned. The one from a day ago is the
    // only one left.
    const auto notOutdated = TDWBackupIteration::backupIterationsNotOutdatedBefore(TDWClock::now(), *stack.moc);
    ASSERT_TRUE(notOutdated);
    ASSERT_EQ(notOutdated->size(), 1);
    EXPECT_EQ(notOutdated->first()->iterationStartTime(), recentStart);
    EXPECT_TRUE(TDWDocParent::obsoletedBefore(TDWClock::now(), stack.store(User, Docs), *stack.moc).value_or(QList<TDWDocParent::Ptr>()).isEmpty());
}

TEST_F(TDWListRetrievalPrunerTest, ListPageFoldersOlderThanAWeekGo)
{
    TDWError error;
    const QString dirPath = TDWAccount::byUsername(User, *stack.moc, &error)->dirPath();
    stack.moc->reset();
    const QDir account(QDir(TDWFileMgr::itemListXmlPathForService(Docs)).filePath(dirPath));
    // The names are epoch seconds 8 and 6 days ago, a non-numeric "notes", and "0".
    const QStringList names{QString::number(daysAgo(8).toSecsSinceEpoch()), QString::number(daysAgo(6).toSecsSinceEpoch()), QStringLiteral("notes"),
                            QStringLiteral("0")};
    for (const QString &name : names)
        ASSERT_TRUE(account.mkpath(name + QStringLiteral("/x")));
    TDWListRetrievalPruner(*stack.engine, User, Docs, stack.store(User, Docs)).deleteOldDocListFiles();
    // Only the 8-day-old folder goes. Sorted by name, "0" comes before the 6-day number and
    // "notes". The "0" folder stays even though it names the epoch start.
    EXPECT_EQ(account.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), QStringList({names[3], names[1], names[2]}));
}

} // namespace
