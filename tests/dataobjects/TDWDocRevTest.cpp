/*
 * Tests the document-revision queries over Alice's per-service stores. These cover the mail
 * retrieval queue, both whole and by ranges of All Mail sequence numbers, the queues of other
 * services, indexes a store gains when opened, the choice of a revision to retrieve, views of an
 * item at a snapshot time, top-level and contact-group views, predicate queries, the check for any
 * completed backup, and extensible keys. `SetUp` adds Alice with three services and keeps her docs
 * and mail stores. `doc` and `revision` build unsaved objects that each test saves itself. `at(h)`
 * gives the time at hour h, so a revision's validity is written in hours.
 */
#include "DataObjectsTestSupport.h"

#include "TestSupport.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocParent.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"

#include <gtest/gtest.h>

namespace {

using dotest::at;

const QString Alice = QStringLiteral("alice@example.com");
const QString Bob = QStringLiteral("bob@example.com");

class TDWDocRevTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Three services are enabled so that the contacts store can also be fetched later; the
        // ASSERT stops the test if either kept store is missing.
        stack.addAccount(Alice, {QStringLiteral("mail"), QStringLiteral("docs"), QStringLiteral("contacts")});
        docs = stack.store(Alice, QStringLiteral("docs"));
        mail = stack.store(Alice, QStringLiteral("mail"));
        ASSERT_TRUE(docs && mail);
    }

    TDWDoc::Ptr doc(const TDWPersistentStorePtr &store, const QString &docId, const QString &docType = QStringLiteral("file"))
    {
        // The service is derived from the store: the mail store gives "mail" and every other
        // store, contacts included, gives "docs".
        auto doc = TDWDoc::newWithMoc(*stack.moc, store);
        doc->setDocId(docId);
        doc->setDocType(docType);
        doc->setAccountUsername(Alice);
        doc->setService(store == mail ? QStringLiteral("mail") : QStringLiteral("docs"));
        return doc;
    }

    // A revision valid from hour `first` until hour `obsoleted` (0: still valid, and then the latest).
    TDWDocRev::Ptr revision(const TDWDoc::Ptr &doc, const QString &title, int first, int obsoleted = 0, qint64 status = TDWDocRev::BackedUp)
    {
        // The last-seen date is the hour before obsolescence, or the first hour for a revision
        // still valid. For example, first 2 and obsoleted 4 give last seen 3, obsoleted 4 and not
        // latest. Only a still-valid revision is flagged latest.
        auto revision = TDWDocRev::newWithMoc(*stack.moc, doc->persistentStore());
        revision->setDoc(doc);
        revision->setTitle(title);
        revision->setFirstSeenDate(at(first));
        revision->setLastSeenDate(at(obsoleted ? obsoleted - 1 : first));
        if (obsoleted)
            revision->setObsoletedDate(at(obsoleted));
        revision->setLatest(obsoleted == 0);
        revision->setExportStatus(status);
        return revision;
    }

    static QStringList titles(const std::optional<QList<TDWDocRev::Ptr>> &revisions)
    {
        QStringList result;
        for (const auto &revision : revisions.value_or(QList<TDWDocRev::Ptr>()))
            result << revision->title();
        return result;
    }

    // Loads each ID through the context and reads its title; a missing object here would be a null
    // pointer cast to `TDWDocRev`.
    QStringList titles(const std::optional<QList<TDWManagedObjectID>> &ids)
    {
        QStringList result;
        for (const TDWManagedObjectID &id : ids.value_or(QList<TDWManagedObjectID>()))
            result << std::static_pointer_cast<TDWDocRev>(stack.moc->existingObjectWithID(id, nullptr))->title();
        return result;
    }

    // The titles of the mail queue's part for a range, in the order a download
    // reads them; each with its own item's row, All Mail UID and number.
    QStringList waitingInSequences(qint64 first, qint64 last)
    {
        QStringList result;
        const bool read = TDWDocRev::forEachMailNeedingRetrievalInSequences(
            mail, first, last, *stack.moc,
            [&](qint64 revision, qint64 docRow, QUtf8StringView uid, qint64 sequence) {
                const auto object = std::static_pointer_cast<TDWDocRev>(
                    stack.moc->existingObjectWithID(TDWManagedObjectID::permanent(mail->identifier(), QStringLiteral("DocRev"), revision), nullptr));
                if (!object) {
                    ADD_FAILURE() << "no revision " << revision;
                    return;
                }
                const TDWDoc::Ptr item = object->doc();
                EXPECT_EQ(item->objectID().rowId(), docRow) << qPrintable(object->title());
                EXPECT_EQ(uid.toString(), item->allMailUid()) << qPrintable(object->title());
                EXPECT_EQ(sequence, item->allMailSeq()) << qPrintable(object->title());
                result << object->title();
            },
            nullptr);
        // A false return means the read failed, which is kept apart from an empty range.
        EXPECT_TRUE(read);
        return result;
    }

    void save() { ASSERT_TRUE(stack.moc->save(nullptr)); }

    dotest::MetadataStack stack;
    TDWPersistentStorePtr docs;
    TDWPersistentStorePtr mail;
};

TEST_F(TDWDocRevTest, MailQueueTakesTheNewestMessagesAmongThoseToFetch)
{
    // Sequence n has status n % 6; sequences 13 and 14 are deleted or superseded.
    for (int sequence = 1; sequence <= 14; ++sequence) {
        // Sequence n gets status n % 6, so sequences 1 to 12 cycle through 1,2,3,4,5,0. Only
        // statuses 1, 2 and 4 are expected to wait. The latest revision of 13 waits with status 1
        // but its item is deleted, and 14's only revision is obsoleted at hour 2.
        auto message = doc(mail, QString::number(sequence), QStringLiteral("message"));
        message->setAllMailSeq(sequence);
        message->setAllMailUid(QStringLiteral("7-%1").arg(100 + sequence));
        message->setDeleted(sequence == 13);
        revision(message, QString::number(sequence), 1, sequence == 14 ? 2 : 0, sequence % 6);
    }
    save();
    // The queue runs from the highest sequence down: 10, 8, 7, 4, 2, 1. It leaves out the deleted
    // 13 and the superseded 14, and a limit of 3 keeps the first three of that order.
    EXPECT_EQ(titles(TDWDocRev::idsNeedingRetrievalByService(QStringLiteral("mail"), mail, TDWDocRev::NoLimit, *stack.moc, nullptr)),
              (QStringList{QStringLiteral("10"), QStringLiteral("8"), QStringLiteral("7"), QStringLiteral("4"), QStringLiteral("2"),
                           QStringLiteral("1")}));
    EXPECT_EQ(titles(TDWDocRev::idsNeedingRetrievalByService(QStringLiteral("mail"), mail, 3, *stack.moc, nullptr)),
              (QStringList{QStringLiteral("10"), QStringLiteral("8"), QStringLiteral("7")}));
    // The highest current sequence is 12 although its revision does not wait, because 13 is
    // deleted and 14 has no latest revision.
    EXPECT_EQ(TDWDocRev::withHighestCurrentAllMailMessageSequenceByStore(mail, *stack.moc, nullptr)->title(), QStringLiteral("12"));

    // By sequence ranges: what one listing batch stored, and the rest once the batches are queued.
    // Seven revisions wait: a batch no wider is read from its items, a wider one from
    // the status index; either way without the deleted or the superseded message,
    // and counted as listed.
    const QList<std::pair<std::pair<qint64, qint64>, QStringList>> inside{
        {{3, 8}, {QStringLiteral("8"), QStringLiteral("7"), QStringLiteral("4")}},
        {{8, 14}, {QStringLiteral("10"), QStringLiteral("8")}},
        {{3, 20}, {QStringLiteral("10"), QStringLiteral("8"), QStringLiteral("7"), QStringLiteral("4")}},
        {{11, 30}, {}},
    };
    // Worked through: range 3 to 8 holds 8 (status 2), 7 (status 1) and 4 (status 4), while 3, 5
    // and 6 have statuses 3, 5 and 0. Range 11 to 30 holds only 11 (status 5), 12 (status 0) and
    // the excluded 13 and 14, so it is empty. The count for each range must agree with the list.
    for (const auto &[range, expected] : inside) {
        EXPECT_EQ(waitingInSequences(range.first, range.second), expected) << range.first << "-" << range.second;
        EXPECT_EQ(TDWDocRev::mailCountNeedingRetrievalInSequences(mail, range.first, range.second, *stack.moc, nullptr), expected.size())
            << range.first << "-" << range.second;
    }
    // The outside query gives the waiting revisions whose sequences lie in none of the ranges,
    // newest first. With no ranges it gives the whole queue, and 1 to 14 covers every sequence.
    const QList<std::pair<QList<std::pair<qint64, qint64>>, QStringList>> outside{
        {{}, {QStringLiteral("10"), QStringLiteral("8"), QStringLiteral("7"), QStringLiteral("4"), QStringLiteral("2"), QStringLiteral("1")}},
        {{{3, 8}}, {QStringLiteral("10"), QStringLiteral("2"), QStringLiteral("1")}},
        {{{1, 2}, {8, 14}}, {QStringLiteral("7"), QStringLiteral("4")}},
        {{{1, 14}}, {}},
    };
    for (const auto &[ranges, expected] : outside)
        EXPECT_EQ(titles(TDWDocRev::mailIdsNeedingRetrievalOutsideSequences(ranges, mail, *stack.moc, nullptr)), expected) << ranges.size();
}

// Items can share a number for a while (numbers shift as messages go): their
// revisions come by row id, the first made first, whichever way the range is
// read; a waiting revision without a UID is still given, a superseded one not.
TEST_F(TDWDocRevTest, MailQueueInSequencesGivesRevisionsOfOneNumberByRowId)
{
    // Three items share sequence 5. They are saved one by one in this order, so their row ids rise
    // in the order listed.
    const QList<std::pair<QString, qint64>> made{{QStringLiteral("5 first"), 5}, {QStringLiteral("4"), 4}, {QStringLiteral("6"), 6},
                                                 {QStringLiteral("5 second"), 5}, {QStringLiteral("5 third"), 5}};
    for (const auto &[title, sequence] : made) {
        auto message = doc(mail, title, QStringLiteral("message"));
        message->setAllMailSeq(sequence);
        if (title != QStringLiteral("5 third"))
            message->setAllMailUid(QStringLiteral("7-") + title);
        // A superseded one first, which waits but is not given, and keeps revisions' row ids off their items'.
        if (title == QStringLiteral("5 first"))
            revision(message, title + QStringLiteral(" old"), 1, 2, TDWDocRev::DownloadPending);
        revision(message, title, title == QStringLiteral("5 first") ? 2 : 1, 0, TDWDocRev::DownloadPending);
        save(); // one at a time, so that the row ids follow the list
    }
    // Sequences come highest first, and the three revisions at 5 come in the order their items
    // were made, whether the range is narrow (4 to 6) or wide (1 to 100). "5 first" keeps its
    // place even though its latest revision was made after its superseded one.
    const QStringList expected{QStringLiteral("6"), QStringLiteral("5 first"), QStringLiteral("5 second"), QStringLiteral("5 third"),
                               QStringLiteral("4")};
    // Six wait, five of them latest: a range of at most six is read from its items, a wider one from the status index.
    EXPECT_EQ(waitingInSequences(4, 6), expected);
    EXPECT_EQ(waitingInSequences(1, 100), expected);
}

TEST_F(TDWDocRevTest, BatchQueueWhenNothingOrOnlyAnotherBatchWaits)
{
    // Sequences 1 to 4 backed up, 5 excluded by the rules, 6 superseded by a backed-up revision.
    QList<TDWDocRev::Ptr> latest;
    // Every latest revision here is backed up or excluded, and 6's pending revision is superseded,
    // so the range is expected to hold nothing.
    for (int sequence = 1; sequence <= 6; ++sequence) {
        auto message = doc(mail, QString::number(sequence), QStringLiteral("message"));
        message->setAllMailSeq(sequence);
        if (sequence == 6)
            revision(message, QStringLiteral("6 old"), 1, 2, TDWDocRev::DownloadPending);
        latest << revision(message, QString::number(sequence), sequence == 6 ? 2 : 1, 0,
                           sequence == 5 ? TDWDocRev::ExcludedByRule : TDWDocRev::BackedUp);
    }
    save();
    EXPECT_EQ(waitingInSequences(1, 6), QStringList());

    // Something waits, but not in the batch asked about; then in it as well.
    latest[3]->setExportStatus(TDWDocRev::FileMissing);
    // The revision of sequence 4 now waits, so the range 1 to 3 still gives nothing, while 1 to 6
    // gives it.
    save();
    EXPECT_EQ(waitingInSequences(1, 3), QStringList());
    EXPECT_EQ(waitingInSequences(1, 6), QStringList{QStringLiteral("4")});
    // Setting the status on an object kept from before the save and saving again is enough for the
    // queue to see it. The result runs highest sequence first, so 4 comes before 1.
    latest[0]->setExportStatus(TDWDocRev::DownloadFailed);
    save();
    EXPECT_EQ(waitingInSequences(1, 6),
              (QStringList{QStringLiteral("4"), QStringLiteral("1")}));
}

// Indexes added since a store was made: the store gains each when opened, its
// rows kept, and the queries they are for read through them.
TEST_F(TDWDocRevTest, AStoreMadeBeforeLaterIndexesGetsThemWhenOpened)
{
    // For each index, the query below it is expected to produce exactly the plan that names the
    // index once the store has gained it again.
    const struct
    {
        const char *index;
        const char *query;
        const char *plan;
    } cases[] = {
        {"DocRev_exportStatus_latest_doc", "SELECT 1 FROM \"DocRev\" WHERE \"exportStatus\" IN (1, 2, 4) AND \"latest\" = 1",
         "QUERY PLAN\n`--SEARCH DocRev USING COVERING INDEX DocRev_exportStatus_latest_doc (exportStatus=? AND latest=?)"},
        {"Doc_allMailSeq_deleted", "SELECT count(DISTINCT \"allMailSeq\") FROM \"Doc\" WHERE \"deleted\" = 0",
         "QUERY PLAN\n`--SCAN Doc USING COVERING INDEX Doc_allMailSeq_deleted"},
        {"DocRev_exportStatus_pk_filePath", "SELECT pk, \"filePath\" FROM \"DocRev\" WHERE \"exportStatus\" = 3 AND pk > 0 ORDER BY pk LIMIT 500",
         "QUERY PLAN\n`--SEARCH DocRev USING COVERING INDEX DocRev_exportStatus_pk_filePath (exportStatus=? AND pk>?)"},
        // Only the ended revisions: a seek for the purges' dates, while the counts
        // at a snapshot (no end date, or a later one) cannot take it.
        {"DocRev_obsoletedDate_where_obsoletedDate", "SELECT 1 FROM \"DocRev\" WHERE \"obsoletedDate\" < 1e9",
         "QUERY PLAN\n`--SEARCH DocRev USING COVERING INDEX DocRev_obsoletedDate_where_obsoletedDate (obsoletedDate<?)"},
        // The label links a listing deletes once ended long enough.
        {"MailItem_obsoletedDate_where_obsoletedDate", "SELECT * FROM \"MailItem\" WHERE \"current\" = 0 AND \"obsoletedDate\" < 1e9",
         "QUERY PLAN\n`--SEARCH MailItem USING INDEX MailItem_obsoletedDate_where_obsoletedDate (obsoletedDate<?)"},
    };
    // The path is read once, because `mail` is reset and fetched again on every pass.
    const QString path = mail->path();
    for (int sequence = 1; sequence <= 3; ++sequence) {
        auto message = doc(mail, QString::number(sequence), QStringLiteral("message"));
        message->setAllMailSeq(sequence);
        revision(message, QString::number(sequence), 1, 0, TDWDocRev::BackedUp);
    }
    save();
    const QString rows = QStringLiteral("SELECT (SELECT count(*) FROM \"Doc\") || ' ' || (SELECT count(*) FROM \"DocRev\")");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        const QString present = QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = '%1'").arg(QLatin1String(c.index));
        ASSERT_EQ(dotest::sqlite(path, present), QStringLiteral("1"));
        // Every holder of the stack (context, store pointers, store manager, coordinator, and the
        // master store's links to the last two) is dropped before the file is edited from outside,
        // so that `reopen` builds everything again from the edited file.
        stack.moc.reset();
        mail.reset();
        docs.reset();
        stack.storeMgr.reset();
        stack.coordinator.reset();
        stack.engine->masterStore().setStoreMgr(nullptr);
        stack.engine->masterStore().setPersistentStoreCoordinator(nullptr);
        // As an earlier build left it: without the index, under that build's index hash.
        dotest::sqlite(path, QStringLiteral("DROP INDEX \"%1\"; UPDATE tdw_metadata SET value = 'earlier' WHERE key = 'indexHash'").arg(QLatin1String(c.index)));
        // The store now looks as if an earlier build had made it. The index is gone and the stored
        // index hash differs, which the reopen is expected to notice.
        ASSERT_EQ(dotest::sqlite(path, present), QStringLiteral("0"));

        // Reopening must recreate the index and keep the three items and three revisions written
        // before the loop, then plan the query through the index.
        stack.reopen();
        mail = stack.store(Alice, QStringLiteral("mail"));
        ASSERT_TRUE(mail);
        EXPECT_EQ(dotest::sqlite(path, present), QStringLiteral("1"));
        EXPECT_EQ(dotest::sqlite(path, rows), QStringLiteral("3 3"));
        EXPECT_EQ(dotest::sqlite(path, QStringLiteral("EXPLAIN QUERY PLAN ") + QLatin1String(c.query)), QLatin1String(c.plan));
    }
    // A count at a snapshot time accepts a NULL or later obsoleted date, so it must not be planned
    // through the partial index limited to ended revisions.
    const QString atSnapshot = QStringLiteral("EXPLAIN QUERY PLAN SELECT count(*) FROM \"DocRev\" WHERE \"latest\" = 1 AND \"firstSeenDate\" <= 1e9 "
                                              "AND (\"obsoletedDate\" IS NULL OR \"obsoletedDate\" > 1e9)");
    EXPECT_FALSE(dotest::sqlite(path, atSnapshot).contains(QLatin1String("where_obsoletedDate")));
}

TEST_F(TDWDocRevTest, OtherQueuesPutMissingBeforeFailedBeforePendingThenNewestChange)
{
    struct Row
    {
        const char *title;
        qint64 status;
        int modified;
    };
    // Each row gives a title, a status and the hour of last modification. The titles name the
    // statuses as this test uses them, and "done" and "excluded" are expected to stay out of the
    // queue.
    const QList<Row> rows{{"pending-old", 1, 1}, {"failed", 2, 1}, {"pending-new", 1, 9}, {"missing", 4, 0}, {"done", 3, 9}, {"excluded", 5, 9}};
    for (const Row &row : rows) {
        auto revision = this->revision(doc(docs, QLatin1String(row.title)), QLatin1String(row.title), 1, 0, row.status);
        revision->setLastModifiedDate(at(row.modified));
    }
    save();
    // Missing comes first, then failed, then the pending ones with the later modification first
    // (hour 9 before hour 1).
    const QStringList expected{QStringLiteral("missing"), QStringLiteral("failed"), QStringLiteral("pending-new"), QStringLiteral("pending-old")};
    EXPECT_EQ(titles(TDWDocRev::idsNeedingRetrievalByService(QStringLiteral("docs"), docs, TDWDocRev::NoLimit, *stack.moc, nullptr)), expected);

    // The listing of hour 1 saw them all but "failed" (seen at hour 2): only it is still to fetch beside that listing.
    const auto failed = TDWDocRev::withPredicate(TDWPredicate::parse(QStringLiteral("title = 'failed'")), {docs}, *stack.moc, nullptr);
    // Every revision was last seen at hour 1 except this one, now at hour 2. With the listing date
    // of hour 1, only this one is still to fetch.
    failed->first()->setLastSeenDate(at(2));
    save();
    EXPECT_EQ(titles(TDWDocRev::idsNeedingRetrievalByService(QStringLiteral("docs"), at(1), docs, TDWDocRev::NoLimit, *stack.moc, nullptr)),
              QStringList{QStringLiteral("failed")});

    auto iteration = TDWBackupIteration::newWithMoc(*stack.moc);
    iteration->setIterationStartTime(at(1));
    // The iteration is never saved; its start time alone selects the same single revision, the one
    // last seen after hour 1.
    EXPECT_EQ(titles(TDWDocRev::latestNotDeletedByStore(docs, iteration, *stack.moc, nullptr)), QStringList{QStringLiteral("failed")});
}

TEST_F(TDWDocRevTest, BestRetrievalCandidate)
{
    struct Case
    {
        QList<qint64> statuses; // R4 (newest) .. R1 (oldest); the target is R3
        QString expected;
    };
    // Per case, R4 to R1 are a chain of revisions each obsoleted when the next is first seen. In
    // the first case R3 (status 1) is incomplete, R2 (status 2) too, and R1 (status 3) is
    // complete, so R1 wins over the complete R4. In the second case no older revision is complete,
    // so the newer R4 is chosen.
    const QList<Case> cases{
        {{3, 1, 2, 3}, QStringLiteral("R1")},   // the nearest older complete revision
        {{3, 1, 2, 2}, QStringLiteral("R4")},   // else the nearest newer one
        {{2, 3, 1, 1}, QStringLiteral("R3")},   // the target itself when complete
        {{2, 1, 2, 1}, QString()},              // none complete
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case gets its own item, so the revisions of earlier cases do not enter the choice.
        const auto item = doc(docs, QString::number(++n));
        TDWDocRev::Ptr target;
        for (int i = 0; i < 4; ++i) {
            // Revision R<age> is first seen at hour age and obsoleted at age + 1, except R4, which
            // stays latest; `c.statuses[i]` runs from R4 down to R1.
            const int age = 4 - i; // R4 first seen last
            auto revision = this->revision(item, QStringLiteral("R%1").arg(age), age, age == 4 ? 0 : age + 1, c.statuses[i]);
            if (age == 3)
                target = revision;
        }
        save();
        const auto best = TDWDocRev::bestRetrievalCandidateForDocRevId(target->objectID(), *stack.moc, nullptr);
        EXPECT_EQ(best ? best->title() : QString(), c.expected) << n;
    }
    // An ID whose row does not exist gives no candidate rather than an error result.
    EXPECT_FALSE(TDWDocRev::bestRetrievalCandidateForDocRevId(TDWManagedObjectID::permanent(docs->identifier(), QStringLiteral("DocRev"), 999),
                                                              *stack.moc, nullptr));
}

TEST_F(TDWDocRevTest, SnapshotBoundariesAndTheLatestRevision)
{
    // "first" is valid from hour 2 until hour 4 and "second" from hour 4 on, so the cases test
    // both ends of a validity range.
    const auto item = doc(docs, QStringLiteral("a"), QStringLiteral("document"));
    revision(item, QStringLiteral("first"), 2, 4);
    revision(item, QStringLiteral("second"), 4);
    save();
    struct Case
    {
        int snapshot;
        QString latest;
        QString inView;
    };
    // A revision belongs to a snapshot when it was first seen at or before it and was not yet
    // obsoleted by it: at hour 4, "first" is out and "second" is in; at hour 1 there is none.
    const QList<Case> cases{
        {1, QString(), QString()},
        {2, QStringLiteral("first"), QStringLiteral("first")},   // first seen at S: in
        {3, QStringLiteral("first"), QStringLiteral("first")},
        {4, QStringLiteral("second"), QStringLiteral("second")}, // obsoleted at S: out
    };
    for (const Case &c : cases) {
        const auto latest = TDWDocRev::latestForDoc(item, at(c.snapshot), *stack.moc, nullptr);
        EXPECT_EQ(latest ? latest->title() : QString(), c.latest) << c.snapshot;
        EXPECT_EQ(titles(TDWDocRev::byDocType(QStringLiteral("document"), docs, at(c.snapshot), *stack.moc, nullptr)).join(QLatin1Char(',')), c.inView)
            << c.snapshot;
    }
    // Without a date, the query uses the revision flagged latest.
    EXPECT_EQ(TDWDocRev::latestForDoc(item, {}, *stack.moc, nullptr)->title(), QStringLiteral("second"));
    EXPECT_EQ(titles(TDWDocRev::byDocType(QStringLiteral("document"), docs, {}, *stack.moc, nullptr)), QStringList{QStringLiteral("second")});
    // With a date, `forDoc` is expected to give the revisions obsoleted strictly before it:
    // "first" (obsoleted at 4) at hour 5, but nothing at hour 4. `olderThan` gives the same at
    // hour 5.
    EXPECT_EQ(titles(TDWDocRev::forDoc(item, at(5), *stack.moc, nullptr)), QStringList{QStringLiteral("first")});
    EXPECT_TRUE(titles(TDWDocRev::forDoc(item, at(4), *stack.moc, nullptr)).isEmpty());
    EXPECT_EQ(titles(TDWDocRev::olderThan(at(5), docs, *stack.moc, nullptr)), QStringList{QStringLiteral("first")});
}

TEST_F(TDWDocRevTest, TheRevisionOfAnUnsavedItemIsFound)
{
    const auto item = doc(docs, QStringLiteral("new"));
    const auto fresh = revision(item, QStringLiteral("fresh"), 1);
    // Neither the item nor the revision is saved, yet both lookups find the revision, and the
    // item's own list holds it.
    EXPECT_EQ(TDWDocRev::latestForDoc(item, {}, *stack.moc, nullptr), fresh);
    EXPECT_EQ(TDWDocRev::latestForDoc(item, at(1), *stack.moc, nullptr), fresh);
    EXPECT_EQ(item->docRevs(), QList<TDWDocRev::Ptr>{fresh});
    save();
}

TEST_F(TDWDocRevTest, TopLevelViewsLeaveOutAnythingWithAValidLink)
{
    // Root has no link, child is linked under the deleted folder gone, and gone's only revision is
    // obsoleted at hour 3.
    const auto root = doc(docs, QStringLiteral("root"), QStringLiteral("folder"));
    const auto child = doc(docs, QStringLiteral("child"), QStringLiteral("folder"));
    const auto gone = doc(docs, QStringLiteral("gone"), QStringLiteral("folder"));
    gone->setDeleted(true);
    revision(root, QStringLiteral("Root"), 1);
    revision(child, QStringLiteral("child"), 1);
    revision(gone, QStringLiteral("Gone"), 1, 3);
    // child lies in a container deleted later: the link still counts while it is valid.
    auto link = TDWDocParent::newWithMoc(*stack.moc, docs);
    // The link is first seen at hour 1, has no end and is marked current, so it is valid at hour 2
    // and also without a date.
    link->setDoc(child);
    link->setParentDoc(gone);
    link->setFirstSeenDate(at(1));
    link->setAssocCurrent(true);
    save();
    // At hour 2, gone's revision is still valid, so Gone shows with Root, while child is hidden by
    // its valid link even though its parent is deleted. Without a date, gone has no latest
    // revision and drops out.
    EXPECT_EQ(titles(TDWDocRev::topLevelDocsCollectionsByStore(docs, at(2), *stack.moc, nullptr)),
              (QStringList{QStringLiteral("Gone"), QStringLiteral("Root")}));
    EXPECT_EQ(titles(TDWDocRev::topLevelDocsCollectionsByStore(docs, {}, *stack.moc, nullptr)), QStringList{QStringLiteral("Root")});
    EXPECT_EQ(titles(TDWDocRev::topLevelItemsByStore(docs, {}, *stack.moc, nullptr)), QStringList{QStringLiteral("Root")});
    // Listing the group of the deleted folder still yields its not-deleted child.
    EXPECT_EQ(titles(TDWDocRev::latestNotDeletedInGroup(gone, {}, *stack.moc, nullptr)), QStringList{QStringLiteral("child")});
}

TEST_F(TDWDocRevTest, UserContactGroupsLeaveOutTheSystemGroup)
{
    const TDWPersistentStorePtr contacts = stack.store(Alice, QStringLiteral("contacts"));
    // The group ids are built on the base URL so that only the one ending in "6", titled "My
    // Contacts", is left out. The person, having doc type "contact", is not a group at all.
    const QString base = QStringLiteral("http://www.google.com/m8/feeds/groups/alice%40example.com/base/");
    const QList<QPair<QString, QString>> groups{
        {base + QStringLiteral("6"), QStringLiteral("My Contacts")},
        {base + QStringLiteral("60"), QStringLiteral("friends")},
        {base + QStringLiteral("e7"), QStringLiteral("Family")},
    };
    for (const auto &[id, title] : groups)
        revision(doc(contacts, id, QStringLiteral("group")), title, 1);
    revision(doc(contacts, QStringLiteral("person"), QStringLiteral("contact")), QStringLiteral("Person"), 1);
    save();
    const QStringList expected{QStringLiteral("Family"), QStringLiteral("friends")};
    EXPECT_EQ(titles(TDWDocRev::userContactGroupsForStore(contacts, {}, *stack.moc, nullptr)), expected);
    EXPECT_EQ(titles(TDWDocRev::userContactGroupsForStore(contacts, at(1), *stack.moc, nullptr)), expected);
}

TEST_F(TDWDocRevTest, PagesCountsAndIdsByPredicate)
{
    // Even indexes are titled "Item n" and odd ones "item n", so sorting tests case-insensitivity;
    // a mail revision titled "item mail" joins them when both stores are searched.
    for (int i = 0; i < 10; ++i)
        revision(doc(docs, QString::number(i)), (i % 2 ? QStringLiteral("item %1") : QStringLiteral("Item %1")).arg(i), 1);
    revision(doc(mail, QStringLiteral("m"), QStringLiteral("message")), QStringLiteral("item mail"), 1);
    save();
    const TDWPredicate latest = TDWPredicate::parse(QStringLiteral("latest = 1"));
    const QList<TDWSortDescriptor> byTitle{TDWSortDescriptor(QStringLiteral("title"), false, TDWSortDescriptor::CaseInsensitive)};
    // Case-insensitively descending, "item mail" sorts before "item 9", so offset 1 skips it and a
    // limit of 3 then gives 9, 8, 7.
    EXPECT_EQ(titles(TDWDocRev::withPredicate(latest, byTitle, {docs, mail}, 3, 1, *stack.moc, nullptr)),
              (QStringList{QStringLiteral("item 9"), QStringLiteral("Item 8"), QStringLiteral("item 7")}));
    // `NoLimit` with offset 0 returns every match in the docs store: ten.
    EXPECT_EQ(TDWDocRev::withPredicate(latest, byTitle, {docs}, TDWDocRev::NoLimit, 0, *stack.moc, nullptr)->size(), 10);
    EXPECT_EQ(TDWDocRev::countWithPredicate(latest, {docs, mail}, *stack.moc, nullptr), 11);
    EXPECT_EQ(TDWDocRev::idsWithPredicate(latest, mail, *stack.moc, nullptr)->size(), 1);

    tdwtest::LogCapture log;
    TDWError error;
    const TDWPredicate unknownKey = TDWPredicate::parse(QStringLiteral("nosuchkey = 1"));
    // An unknown key makes the count return `NotFound` rather than 0 and fills in the error, and
    // the fetch returns no list.
    EXPECT_EQ(TDWDocRev::countWithPredicate(unknownKey, {docs}, *stack.moc, &error), TDWManagedObjectContext::NotFound);
    EXPECT_FALSE(error.isNull());
    EXPECT_FALSE(TDWDocRev::withPredicate(unknownKey, {docs}, *stack.moc, &error));
    // Handed back, the failure is the caller's to log; with nobody to take it, the lookup logs it.
    EXPECT_TRUE(log.lines().filter(QStringLiteral("-- predicate: nosuchkey == 1")).isEmpty());
    // With a null error pointer, each failing call logs the predicate once, so the two calls give
    // two lines; the logged predicate is written with "==".
    EXPECT_EQ(TDWDocRev::countWithPredicate(unknownKey, {docs}, *stack.moc, nullptr), TDWManagedObjectContext::NotFound);
    EXPECT_FALSE(TDWDocRev::withPredicate(unknownKey, {docs}, *stack.moc, nullptr));
    EXPECT_EQ(log.lines().filter(QStringLiteral("-- predicate: nosuchkey == 1")).size(), 2);
}

TEST_F(TDWDocRevTest, CompletenessLooksAtEveryStoreAndTakesNoFailureForAnAnswer)
{
    // Bob's docs store comes after Alice's stores in the search, and at first only a pending
    // revision exists anywhere, so the answer is false.
    stack.addAccount(Bob);
    const TDWPersistentStorePtr bobs = stack.store(Bob, QStringLiteral("docs"));
    revision(doc(docs, QStringLiteral("a")), QStringLiteral("pending"), 1, 0, TDWDocRev::DownloadPending);
    save();
    EXPECT_FALSE(TDWDocRev::atLeastOneWithBackupComplete(stack.engine->masterStore(), *stack.moc));

    // Alice's stores come first; a broken one of them answers nothing either way.
    ASSERT_EQ(dotest::sqlite(docs->path(), QStringLiteral("DROP TABLE DocRev")), QString());
    // Alice's docs table is gone, so querying that store fails. The failure is logged and the
    // answer stays false, instead of the failure being taken as a result.
    tdwtest::LogCapture log;
    EXPECT_FALSE(TDWDocRev::atLeastOneWithBackupComplete(stack.engine->masterStore(), *stack.moc));
    EXPECT_TRUE(log.contains(QStringLiteral("ERROR: Unable to determine whether there is at least one backup complete: ")));

    // With Bob's backed-up revision saved, the answer is true, so the store that failed does not
    // stop the search from reaching Bob's store.
    revision(doc(bobs, QStringLiteral("b")), QStringLiteral("done"), 1, 0, TDWDocRev::BackedUp);
    save();
    EXPECT_TRUE(TDWDocRev::atLeastOneWithBackupComplete(stack.engine->masterStore(), *stack.moc));
}

TEST_F(TDWDocRevTest, ExtensibleKeysOfRevisions)
{
    // The reminders and the dictionary go through extensible keys and must survive a save and a
    // reopen.
    auto rev = revision(doc(docs, QStringLiteral("cal"), QStringLiteral("calendarmeta")), QStringLiteral("Calendar"), 1);
    const QVariantList reminders{QVariantMap{{QStringLiteral("method"), QStringLiteral("popup")}, {QStringLiteral("minutes"), 10}}};
    rev->setDefaultReminders(reminders);
    rev->setKeyValue(QVariantMap{{QStringLiteral("kind"), QStringLiteral("drive#file")}}, QStringLiteral("jsonDictionary"));
    save();
    stack.reopen();
    // The store is fetched again after the reopen rather than taken from `docs`, which was set
    // before it.
    const auto stored = TDWDocRev::withPredicate(TDWPredicate::parse(QStringLiteral("title = 'Calendar'")), {stack.store(Alice, QStringLiteral("docs"))},
                                                 *stack.moc, nullptr);
    ASSERT_EQ(stored->size(), 1);
    // The reminders come back as the same list of maps, and the dictionary set under
    // "jsonDictionary" keeps its "kind" entry.
    EXPECT_EQ(stored->first()->defaultReminders(), QVariant(reminders));
    EXPECT_EQ(stored->first()->keyValue(QStringLiteral("jsonDictionary")).toMap().value(QStringLiteral("kind")), QVariant(QStringLiteral("drive#file")));
}

} // namespace
