// The comparison of a stored All Mail batch with the server's listing of it:
// each way a listing can differ from the store is told by the checks that
// lead the walk to the full comparison.
#include "mail/TDWStoredMailBatch.h"
#include "mail/TDWStoredMailBatchesAhead.h"

#include "MailSyncFixture.h"

#include "dataobjects/TDWMailFolder.h"
#include "platform/foundation/TDWWorkerPool.h"

#include <chrono>
#include <functional>

namespace {

// Lets the sync fixture ask the server for its own light listing of a range of All Mail message
// numbers, which is the input every check on a stored batch is compared with.
class StoredMailBatchTest : public MailSyncFixture
{
protected:
    // The server's light listing of the numbers from `first` to `last`.
    QList<TDWImapMessage> lightListing(qint64 first, qint64 last, quint32 *uidValidity)
    {
        // The All Mail folder's encoded path is read in a moc of its own, dropped at the closing
        // brace. With no current All Mail folder the path stays empty and is passed on as it is.
        QString allMail;
        {
            const auto moc = m_engine->masterStore().newMoc();
            const TDWMailFolder::Ptr folder = TDWMailFolder::currentAllMailFolderByStore(m_mailStore, *moc);
            allMail = folder ? folder->encodedFolderPath() : QString();
        }
        TDWError error;
        // The folder info gives the UID validity that the stored batch is checked against. It is
        // written through the pointer even when the run failed.
        const TDWImapFolderInfo info = session()->folderInfoOperation(allMail)->run(&error);
        // EXPECT and not ASSERT, because gtest's ASSERT needs a void function. A failure is
        // recorded, but the helper still returns what it got.
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        *uidValidity = info.uidValidity;
        // Only flags, Gmail labels and Gmail message IDs are fetched, by message number rather
        // than UID. The range is inclusive: 1001 to 1500 gives the 500 messages asserted below.
        const QList<TDWImapMessage> messages =
            session()
                ->fetchMessagesByNumberOperation(allMail,
                                                 TDWImapMessagesRequestKindFlags | TDWImapMessagesRequestKindGmailLabels
                                                     | TDWImapMessagesRequestKindGmailMessageID,
                                                 TDWImapIndexSet::fromRange(quint32(first), quint32(last)))
                ->run(&error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        return messages;
    }
};

TEST_F(StoredMailBatchTest, EachDifferenceFromTheListingIsTold)
{
    // Generated message i is in Work when i % 5 == 0; 1001 to 1500 is the second batch, the last.
    ASSERT_TRUE(startServer({{"generate", 1500}}));
    // The first sync stores the batches that the test reads back.
    ASSERT_TRUE(sync(0));
    quint32 uidValidity = 0;
    const QList<TDWImapMessage> listed = lightListing(1001, 1500, &uidValidity);
    ASSERT_EQ(listed.size(), 500);
    TDWAllMailSyncContext context{*m_engine};
    context.store = m_mailStore;
    // The stored batch is found by its first number, 1001, the same number handed to each check
    // below.
    const std::optional<TDWStoredMailBatch> stored = TDWStoredMailBatch::read(context, 1001);
    ASSERT_TRUE(stored);

    // Gives the index of the first listed message whose Work membership equals `work`, or -1. With
    // every fifth generated message in Work, both kinds occur among 500 messages.
    const auto positionWith = [&](bool work) {
        for (qsizetype k = 0; k < listed.size(); ++k)
            if (listed[k].gmailLabels.contains(QStringLiteral("Work")) == work)
                return k;
        return qsizetype(-1);
    };
    const qsizetype inWork = positionWith(true);
    const qsizetype notInWork = positionWith(false);
    ASSERT_GE(inWork, 0);
    ASSERT_GE(notInWork, 0);

    // Each case changes its own copy of the listing and gives the expected answer of each of the
    // four checks.
    struct Case
    {
        const char *name;
        std::function<void(QList<TDWImapMessage> &)> change;
        bool standsFor;
        bool listsExactly;
        bool flagsMatch;
        bool labelsMatch;
    };
    // Going by the table, standsFor fails when a message is added or removed, or when the last UID
    // changes. A UID changed elsewhere passes standsFor but fails listsExactly. A changed Gmail id
    // also fails labelsMatch. An added label with no folder leaves labelsMatch true.
    const QList<Case> cases = {
        {"unchanged", [](QList<TDWImapMessage> &) {}, true, true, true, true},
        {"a flag changed", [](QList<TDWImapMessage> &m) { m[10].flags ^= TDWImapMessageFlagFlagged; }, true, true, false, true},
        {"a folder's label added", [&](QList<TDWImapMessage> &m) { m[notInWork].gmailLabels.append(QStringLiteral("Work")); }, true, true, true, false},
        {"a folder's label removed", [&](QList<TDWImapMessage> &m) { m[inWork].gmailLabels.removeAll(QStringLiteral("Work")); }, true, true, true, false},
        {"a label of no folder added", [](QList<TDWImapMessage> &m) { m[3].gmailLabels.append(QStringLiteral("Nowhere")); }, true, true, true, true},
        {"the last message gone", [](QList<TDWImapMessage> &m) { m.removeLast(); }, false, false, false, false},
        {"a message gone before the last", [](QList<TDWImapMessage> &m) { m.removeAt(20); }, false, false, false, false},
        {"a new message at the end",
         [](QList<TDWImapMessage> &m) {
             TDWImapMessage added = m.last();
             added.uid += 1000;
             added.gmailMessageID += 1000;
             m.append(added);
         },
         false, false, false, false},
        {"the last message's UID changed", [](QList<TDWImapMessage> &m) { m.last().uid += 1000; }, false, false, true, true},
        {"another message's UID changed", [](QList<TDWImapMessage> &m) { m[7].uid += 1000; }, true, false, true, true},
        {"a message's Gmail id changed", [](QList<TDWImapMessage> &m) { m[7].gmailMessageID += 1000; }, true, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<TDWImapMessage> messages = listed;
        c.change(messages);
        EXPECT_EQ(stored->standsFor(messages, 1001, uidValidity), c.standsFor);
        EXPECT_EQ(stored->listsExactly(messages, 1001, uidValidity), c.listsExactly);
        const auto flagChanges = stored->flagChanges(messages);
        // A flagChanges that gives no value counts as not matching, the same as a non-empty list.
        EXPECT_EQ(flagChanges && flagChanges->isEmpty(), c.flagsMatch);
        EXPECT_EQ(stored->labelsMatch(messages), c.labelsMatch);
    }

    // A flag changed: that message's latest revision, with the new flags.
    QList<TDWImapMessage> flagged = listed;
    // XOR toggles the Flagged bit whatever it was, so exactly one message differs from the store.
    flagged[10].flags ^= TDWImapMessageFlagFlagged;
    const auto changes = stored->flagChanges(flagged);
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->size(), 1);
    const auto moc = m_engine->masterStore().newMoc();
    // The reported change must name the row of message 10's latest revision, found by its UID in a
    // fresh moc, and carry the listing's new flags.
    const TDWDocRev::Ptr revision = TDWDocRev::latestForDoc(docWithUid(*moc, listed[10].uid), QDateTime(), *moc, nullptr);
    ASSERT_TRUE(revision);
    EXPECT_EQ(changes->first().revisionRow, revision->objectID().rowId());
    EXPECT_EQ(changes->first().flags, flagged[10].flags);
}

// The read-ahead of batch 1001 finishes before the server change and the second sync, so the batch
// it holds is stale. After written(), take() must give a batch that matches the new listing with
// no flag changes.
TEST_F(StoredMailBatchTest, ABatchReadAheadOfAWriteIsReadAgain)
{
    ASSERT_TRUE(startServer({{"generate", 1500}}));
    ASSERT_TRUE(sync(0));
    TDWAllMailSyncContext context{*m_engine};
    context.store = m_mailStore;
    TDWStoredMailBatchesAhead ahead(context);
    ahead.start(1001);
    // The read is done before the write below: only a read made again can see it.
    ASSERT_TRUE(TDWWorkerPool::shared().waitForDone(std::chrono::minutes(1)));

    quint32 uidValidity = 0;
    const QList<TDWImapMessage> before = lightListing(1001, 1500, &uidValidity);
    // Flags message 10 on the server. The sync after it writes the new flag into the store after
    // the read-ahead ran.
    m_server.control({{"op", "flag"}, {"uid", qint64(before[10].uid)}, {"add", QJsonArray{"\\Flagged"}}});
    ASSERT_TRUE(sync(1));
    ahead.written();
    const QList<TDWImapMessage> after = lightListing(1001, 1500, &uidValidity);
    // Checks that the change shows in the listing. Without it, the empty result below would prove
    // nothing.
    ASSERT_NE(after[10].flags, before[10].flags);

    const std::optional<TDWStoredMailBatch> taken = ahead.take(1001);
    ASSERT_TRUE(taken);
    const auto changes = taken->flagChanges(after);
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->isEmpty());
}

} // namespace
