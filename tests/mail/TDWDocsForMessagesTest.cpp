// Which stored message items a batch of fetched messages already has.
#include "mail/TDWDocsForMessages.h"

#include "MailStoreFixture.h"

#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWMasterStore.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using TDWDocsForMessagesTest = MailStoreFixture;

TEST_F(TDWDocsForMessagesTest, MessageLookupByGmailIdThenAllMailKey)
{
    auto message = [this](const QString &docId, const QString &allMailUid, const QString &gmailId) {
        auto doc = TDWDoc::newWithMoc(*m_moc, m_mailStore);
        doc->setDocId(docId);
        doc->setAllMailUid(allMailUid);
        doc->setGmailMessageId(gmailId);
        return doc;
    };
    // Made by an earlier version: found through its All Mail key. UID validity 3000000000 prints negative.
    const auto old = message(QStringLiteral("msg:-1294967296-5"), QStringLiteral("-1294967296-5"), {});
    // Found by its Gmail id even though its UID changed.
    const auto moved = message(QStringLiteral("1234567890123"), QStringLiteral("-1294967296-6"), QStringLiteral("1234567890123"));
    // No All Mail key at all: found by its Gmail id alone, and still one of the batch's items.
    const auto keyless = message(QStringLiteral("333"), QString(), QStringLiteral("333"));
    ASSERT_TRUE(m_moc->save(nullptr));

    auto imap = [](quint32 uid, quint64 gmailId) {
        TDWImapMessage m;
        m.uid = uid;
        m.gmailMessageID = gmailId;
        return m;
    };
    const QList<TDWImapMessage> batch{imap(5, 111), imap(60, 1234567890123ULL), imap(7, 222), imap(8, 333)};
    const auto lookup = TDWDocsForMessages::forMessages(batch, 3000000000U, m_mailStore, *m_moc);
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->docForMessage(batch[0]), old);
    EXPECT_EQ(lookup->docForMessage(batch[1]), moved);
    EXPECT_FALSE(lookup->docForMessage(batch[2]));
    EXPECT_EQ(lookup->docForMessage(batch[3]), keyless);
    const QList<TDWDoc::Ptr> all = lookup->allDocs();
    EXPECT_EQ(QSet<TDWDoc::Ptr>(all.cbegin(), all.cend()), (QSet<TDWDoc::Ptr>{old, moved, keyless}));
    EXPECT_EQ(all.size(), 3);

    const auto empty = TDWDocsForMessages::forMessages({}, 1, m_mailStore, *m_moc);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->allDocs().isEmpty());
}

// The plain read of the stored flags against the items and revisions opened as
// objects, over stores where the two ways could part: keys held by several
// items, items found through another message's key, deleted items, several or
// no latest revisions, no flags stored.
TEST_F(TDWDocsForMessagesTest, LatestFlagsMatchTheItemsAndRevisionsAsObjects)
{
    const quint32 validity = 3000000000U;
    auto item = [this](const QString &docId, const QString &allMailUid, const QString &gmailId, bool deleted = false) {
        auto doc = TDWDoc::newWithMoc(*m_moc, m_mailStore);
        doc->setDocId(docId);
        doc->setAllMailUid(allMailUid);
        doc->setGmailMessageId(gmailId);
        doc->setDeleted(deleted);
        return doc;
    };
    auto revision = [this](const TDWDoc::Ptr &doc, bool latest, const QVariant &flags) {
        auto rev = TDWDocRev::newWithMoc(*m_moc, m_mailStore);
        rev->setDoc(doc);
        rev->setLatest(latest);
        rev->setMessageFlags(flags);
        return rev;
    };
    auto key = [validity](quint32 uid) { return TDWDocsForMessages::allMailKey(validity, uid); };

    // uid 1: an earlier version's item, found by its All Mail key.
    revision(item(QStringLiteral("msg:") + key(1), key(1), {}), true, 1);
    // uid 2: two items with its Gmail id; the later one stands.
    revision(item(QStringLiteral("102"), key(2), QStringLiteral("102")), true, 2);
    const auto later = revision(item(QStringLiteral("102"), key(2), QStringLiteral("102")), true, 3);
    // uid 3: found by its Gmail id but deleted; the live item with its All Mail key is not looked at.
    revision(item(QStringLiteral("103"), key(30), QStringLiteral("103"), true), true, 4);
    revision(item(QStringLiteral("msg:") + key(3), key(3), {}), true, 5);
    // uid 4: two latest revisions (the first stands) beside an ended one.
    const auto doc4 = item(QStringLiteral("104"), key(4), QStringLiteral("104"));
    revision(doc4, false, 6);
    const auto first = revision(doc4, true, 7);
    revision(doc4, true, 8);
    // uid 5: no latest revision.
    revision(item(QStringLiteral("105"), key(5), QStringLiteral("105")), false, 9);
    // uid 6: no flags stored.
    revision(item(QStringLiteral("106"), key(6), QStringLiteral("106")), true, QVariant());
    // uid 7: its Gmail id on an item whose docId the batch does not name: not found; the All Mail key finds another.
    revision(item(QStringLiteral("other"), key(70), QStringLiteral("107")), true, 10);
    revision(item(QStringLiteral("msg:") + key(7), key(7), {}), true, 11);
    // uid 8: its All Mail key on an item named by another message's Gmail id (uid 9's).
    revision(item(QStringLiteral("109"), key(8), {}), true, 12);
    // uid 10: its Gmail id on an item named by uid 11's old docId.
    revision(item(QStringLiteral("msg:") + key(11), key(110), QStringLiteral("110")), true, 13);
    // uid 12: nothing stored.
    ASSERT_TRUE(m_moc->save(nullptr));

    QList<TDWImapMessage> batch;
    for (quint32 uid : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}) {
        TDWImapMessage message;
        message.uid = uid;
        message.gmailMessageID = 100 + uid;
        batch.append(message);
    }
    const auto read = TDWDocsForMessages::latestFlags(batch, validity, m_mailStore, *m_moc);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), batch.size());

    const auto moc = m_engine->masterStore().newMoc();
    const auto lookup = TDWDocsForMessages::forMessages(batch, validity, m_mailStore, *moc);
    ASSERT_TRUE(lookup);
    const auto latest = TDWDocRev::latestForDocs(lookup->allDocs(), m_mailStore, *moc, nullptr);
    ASSERT_TRUE(latest);
    for (qsizetype k = 0; k < batch.size(); ++k) {
        SCOPED_TRACE(batch[k].uid);
        const TDWDoc::Ptr doc = lookup->docForMessage(batch[k]);
        const TDWDocRev::Ptr rev = doc && !doc->deleted() ? latest->value(doc->objectID()) : nullptr;
        EXPECT_EQ((*read)[k].revisionRow, rev ? rev->objectID().rowId() : 0);
        EXPECT_EQ((*read)[k].flags, rev ? rev->messageFlags().toLongLong() : 0);
    }
    // The cases are what they say.
    auto rowOf = [&](quint32 uid) { return (*read)[uid - 1].revisionRow; };
    EXPECT_EQ(rowOf(2), later->objectID().rowId());
    EXPECT_EQ(rowOf(4), first->objectID().rowId());
    EXPECT_EQ((*read)[0].flags, 1);
    EXPECT_EQ((*read)[5].flags, 0);
    EXPECT_EQ((*read)[6].flags, 11);
    EXPECT_EQ((*read)[7].flags, 12);
    EXPECT_EQ((*read)[9].flags, 13);
    for (quint32 uid : {3, 5, 9, 11, 12})
        EXPECT_EQ(rowOf(uid), 0) << uid;

    const auto none = TDWDocsForMessages::latestFlags({}, validity, m_mailStore, *m_moc);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
}

} // namespace
