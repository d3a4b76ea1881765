/*
 * Checks that a TDWDownloadCountChanges watch on one store reports, per export status, exactly the
 * difference between a full recount taken when the watch began and a recount after later writes.
 * The fixture builds messages with revisions in the mail store of a metadata stack and keeps each
 * message's latest revision in a hash so steps can change it. It writes either through the object
 * context or by raw SQL queued on the same save. The main test runs its writes in order, each on
 * top of the ones before, and checks the watch after each one.
 */
#include "DataObjectsTestSupport.h"

#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWDownloadCountChanges.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using dotest::at;

const QString Alice = QStringLiteral("alice@example.com");

// The counts' changes a watch tells after each kind of write, by objects or
// by statements, against what a full count gives before and after.
class TDWDownloadCountChangesTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no helper runs with a null store.
    void SetUp() override
    {
        stack.addAccount(Alice, {QStringLiteral("mail")});
        mail = stack.store(Alice, QStringLiteral("mail"));
        ASSERT_TRUE(mail);
    }

    // A message whose latest revision has `status`; that revision is kept in `latest`.
    TDWDoc::Ptr message(int sequence, qint64 status, bool withOlderRevision = false)
    {
        auto doc = TDWDoc::newWithMoc(*stack.moc, mail);
        doc->setDocId(QString::number(sequence));
        doc->setDocType(QStringLiteral("message"));
        doc->setAccountUsername(Alice);
        doc->setService(QStringLiteral("mail"));
        doc->setAllMailSeq(sequence);
        doc->setIncludeInStatus(true);
        // Messages given this older, non-latest BackedUp row have two revisions, so writes act on
        // docs with more than one revision row.
        if (withOlderRevision)
            revision(doc, TDWDocRev::BackedUp, false);
        // Keyed by the raw pointer; the caller keeps the returned Ptr alive, so the key stays
        // valid while it is used.
        latest.insert(doc.get(), revision(doc, status, true));
        return doc;
    }

    TDWDocRev::Ptr revision(const TDWDoc::Ptr &doc, qint64 status, bool latest)
    {
        auto revision = TDWDocRev::newWithMoc(*stack.moc, mail);
        revision->setDoc(doc);
        revision->setFirstSeenDate(at(1));
        revision->setLatest(latest);
        revision->setExportStatus(status);
        return revision;
    }

    QHash<qint64, qint64> counts()
    {
        // EXPECT rather than ASSERT because gtest's ASSERT_* can only be used in functions
        // returning void.
        const auto counted = TDWDocRev::countsOfCountedByExportStatus(mail, *stack.moc, nullptr);
        EXPECT_TRUE(counted);
        // Zero entries are dropped so this compares equal to sum(), which drops them too.
        QHash<qint64, qint64> nonZero;
        for (auto count = counted->cbegin(); count != counted->cend(); ++count)
            if (count.value() != 0)
                nonZero.insert(count.key(), count.value());
        return nonZero;
    }

    // Takes `counts` by value and adds each change; for example {1: 9} plus {1: -1, 2: +1} gives
    // {1: 8, 2: 1}, and {1: 1} plus {1: -1} gives {} once the zero is removed.
    static QHash<qint64, qint64> sum(QHash<qint64, qint64> counts, const QHash<qint64, qint64> &changes)
    {
        for (auto change = changes.cbegin(); change != changes.cend(); ++change)
            counts[change.key()] += change.value();
        counts.removeIf([](const auto &count) { return count.value() == 0; });
        return counts;
    }

    // The SQLite row id, needed as the bound value when raw SQL refers to a doc; it only makes
    // sense after the object has been saved.
    qint64 rowOf(const TDWManagedObjectPtr &object) const { return object->objectID().rowId(); }

    // A failed ASSERT returns only from this helper, and the calling step goes on.
    void save() { ASSERT_TRUE(stack.moc->save(nullptr)); }

    void statement(const QString &sql, const QVariantList &bindings)
    {
        // The SQL joins the context's next save to the mail store, so the watch sees it on the
        // same save path as object writes.
        stack.moc->addSqlToSave(mail, sql, bindings);
        save();
    }

    dotest::MetadataStack stack;
    TDWPersistentStorePtr mail;
    // Each message's current latest revision; steps that make a new latest revision replace the
    // entry.
    QHash<const TDWDoc *, TDWDocRev::Ptr> latest;
};

TEST_F(TDWDownloadCountChangesTest, TheChangesOfEachKindOfWriteAddUpToARecount)
{
    // Ten messages, each with its latest revision backed up; two also with an older one.
    QList<TDWDoc::Ptr> docs;
    // Messages 1–10 are BackedUp, except 9, which is DownloadFailed; messages 1 and 2 also get an
    // older revision.
    for (int sequence = 1; sequence <= 10; ++sequence)
        docs << message(sequence, sequence == 9 ? TDWDocRev::DownloadFailed : TDWDocRev::BackedUp, sequence <= 2);
    // Excluded before the first save, so it is stored with includeInStatus false.
    const TDWDoc::Ptr excluded = message(11, TDWDocRev::BackedUp);
    excluded->setIncludeInStatus(false);
    save();
    const auto latestOf = [this](const TDWDoc::Ptr &doc) { return latest.value(doc.get()); };

    // Made after the initial save and just before `before` is taken, so both start from the same
    // point.
    const TDWDownloadCountChanges watch(mail);
    const QHash<qint64, qint64> before = counts();
    EXPECT_FALSE(watch.written());
    EXPECT_EQ(watch.countChanges(*stack.moc, nullptr), (QHash<qint64, qint64>()));

    // Every check adds the changes to `before`, not to the previous step's counts, so the watch
    // must sum all writes since it began.
    const struct
    {
        const char *name;
        std::function<void()> write;
    } steps[] = {
        {"a flag change: a new latest revision waits, the one before it is no longer the latest",
         [&] {
             latestOf(docs[0])->setLatest(false);
             latest.insert(docs[0].get(), revision(docs[0], TDWDocRev::DownloadPending, true));
             save();
         }},
        {"its copy recorded by a statement",
         [&] {
             // Sets the new latest revision of docs[0] back to BackedUp, found by its doc row and
             // the latest flag.
             statement(QStringLiteral("UPDATE \"DocRev\" SET \"exportStatus\" = ? WHERE \"doc\" = ? AND \"latest\" = 1"),
                       {qlonglong(TDWDocRev::BackedUp), rowOf(docs[0])});
         }},
        {"a new message with its revision", [&] {
             docs << message(12, TDWDocRev::DownloadPending);
             save();
         }},
        {"a message left out of the status, another deleted, one let back in",
         [&] {
             docs[2]->setIncludeInStatus(false);
             docs[3]->setDeleted(true);
             excluded->setIncludeInStatus(true);
             save();
         }},
        {"the latest revision of one message deleted, another message deleted with its revisions",
         [&] {
             stack.moc->deleteObject(latestOf(docs[4]));
             stack.moc->deleteObject(docs[1]);
             save();
         }},
        {"a revision moved to another message by a statement",
         [&] {
             // docs[5] is left with no latest row and docs[6] with two.
             statement(QStringLiteral("UPDATE \"DocRev\" SET \"doc\" = ? WHERE \"doc\" = ? AND \"latest\" = 1"), {rowOf(docs[6]), rowOf(docs[5])});
         }},
        {"statuses of many rows by one statement, the excluded message among them",
         [&] {
             // Matches every BackedUp row, whether or not it is latest and whatever its message's
             // status flag.
             statement(QStringLiteral("UPDATE \"DocRev\" SET \"exportStatus\" = ? WHERE \"exportStatus\" = ?"),
                       {qlonglong(TDWDocRev::FileMissing), qlonglong(TDWDocRev::BackedUp)});
         }},
        {"a save that fails after its rows were written changes nothing",
         [&] {
             // The object change and the failing statement share one save; it returns false and
             // the rollback undoes them, so the counts must stay as they were.
             latestOf(docs[7])->setExportStatus(TDWDocRev::ExcludedByRule);
             stack.moc->addSqlToSave(mail, QStringLiteral("UPDATE \"NoSuchTable\" SET x = 1"), {});
             EXPECT_FALSE(stack.moc->save(nullptr));
             stack.moc->rollback();
         }},
        {"a message's status changed and changed back", [&] {
             // Two saves that cancel out, so the summed changes for this message must net to zero.
             const auto latest = latestOf(docs[8]);
             latest->setExportStatus(TDWDocRev::BackedUp);
             save();
             latest->setExportStatus(TDWDocRev::DownloadFailed);
             save();
         }},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        step.write();
        EXPECT_TRUE(watch.written());
        const auto changes = watch.countChanges(*stack.moc, nullptr);
        // An empty optional means the watch could not compute its changes, and the check below
        // would be meaningless.
        ASSERT_TRUE(changes);
        EXPECT_EQ(sum(before, *changes), counts());
    }
}

// Writes to another store, or before the watch began, are not the watched store's changes.
TEST_F(TDWDownloadCountChangesTest, OnlyTheWatchedStoresWritesSinceItBeganCount)
{
    // Saved before the watch exists, so it must not show up in its changes.
    message(1, TDWDocRev::BackedUp);
    save();
    const TDWDownloadCountChanges watch(mail);
    stack.addAccount(QStringLiteral("bob@example.com"), {QStringLiteral("mail")});
    const TDWPersistentStorePtr other = stack.store(QStringLiteral("bob@example.com"), QStringLiteral("mail"));
    ASSERT_TRUE(other);
    auto doc = TDWDoc::newWithMoc(*stack.moc, other);
    doc->setDocId(QStringLiteral("x"));
    doc->setIncludeInStatus(true);
    auto revision = TDWDocRev::newWithMoc(*stack.moc, other);
    revision->setDoc(doc);
    revision->setLatest(true);
    revision->setExportStatus(TDWDocRev::DownloadPending);
    // One save writes only to Bob's store; the watched mail store is untouched.
    save();
    EXPECT_FALSE(watch.written());
    EXPECT_EQ(watch.countChanges(*stack.moc, nullptr), (QHash<qint64, qint64>()));
}

} // namespace
