// All Mail synchronisation against the fake Gmail server: what the store holds
// after a first pass and after the changes Gmail shows between passes.
#include "mail/TDWAllMailUpdateOperation.h"

#include "MailSyncFixture.h"

#include "common/TDWFileMgr.h"
#include "dataobjects/TDWBackupSettingHistory.h"
#include "dataobjects/TDWMailFolder.h"
#include "mail/TDWMessageLabelLinks.h"
#include "platform/foundation/TDWFileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <functional>

using namespace std::chrono_literals;

namespace {

class AllMailSyncTest : public MailSyncFixture
{
protected:
    // The stored items the predicate names, changed and saved as an older
    // version would have left them; how many there were.
    qsizetype changeStoredItems(const QString &predicate, const std::function<void(TDWDoc &)> &change)
    {
        const auto moc = m_engine->masterStore().newMoc();
        const auto docs = TDWEntityFetch(*moc, QStringLiteral("Doc")).where(predicate).in(m_mailStore).objects<TDWDoc>(nullptr);
        if (!docs)
            return -1;
        for (const TDWDoc::Ptr &doc : *docs)
            change(*doc);
        EXPECT_TRUE(moc->save(nullptr));
        return docs->size();
    }

    QString m_goneFile;
};

TEST_F(AllMailSyncTest, FirstSyncRecordsEveryMessageWithItsLabels)
{
    ASSERT_TRUE(startServer({{"generate", 2500}}));
    // Unlabeled mail left out: the labels alone decide which message is downloaded.
    m_account->setBackupUnlabeled(false);
    save();
    ASSERT_TRUE(sync(0));

    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("docType = 'message' and deleted = 0")), 2500);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 1")), 2500);
    EXPECT_EQ(sqlite3(QStringLiteral("SELECT count(DISTINCT \"docId\") FROM \"Doc\" WHERE \"docType\" = 'message' AND \"deleted\" = 0")),
              QStringLiteral("2500"));
    EXPECT_EQ(sqlite3(QStringLiteral("SELECT count(*) FROM \"Doc\" WHERE \"allMailSeqGroup\" = 2")), QStringLiteral("500"));
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0")), 0);
    // Generated message i is in Work when i % 5 == 0 and in the Inbox when i % 3 == 0.
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1 and mailFolder.messageTag = 'Work'")), 500);
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1 and mailFolder.messageTag = %@"), {QStringLiteral("\\Inbox")}), 834);
    // Sequence numbers, groups and ids as the next pass compares them.
    const auto moc = m_engine->masterStore().newMoc();
    const QJsonArray listed = serverMessages();
    ASSERT_EQ(listed.size(), 2500);
    for (const qsizetype position : {qsizetype(0), qsizetype(999), qsizetype(1000), qsizetype(2499)}) {
        SCOPED_TRACE(position);
        const QJsonObject message = listed.at(position).toObject();
        const TDWDoc::Ptr doc = docWithUid(*moc, message.value(QStringLiteral("uid")).toInteger());
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->allMailSeq(), position + 1);
        EXPECT_EQ(doc->allMailSeqGroup(), position / 1000);
        EXPECT_EQ(doc->docId(), QString::number(message.value(QStringLiteral("msgid")).toInteger()));
        EXPECT_EQ(doc->gmailMessageId(), doc->docId());
        const TDWDocRev::Ptr revision = TDWDocRev::latestForDoc(doc, QDateTime(), *moc, nullptr);
        ASSERT_TRUE(revision);
        EXPECT_FALSE(revision->title().isEmpty());
        EXPECT_FALSE(revision->from().isEmpty());
        // <account>/<subject's folder>/<date>_<now>_<All Mail key>_<random id, upper case>.emlx
        const QRegularExpression path(QStringLiteral("^%1/[^/]+/-?\\d+_\\d+\\.\\d{6}_%2_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.emlx$")
                                          .arg(QRegularExpression::escape(m_account->dirPath()), QRegularExpression::escape(doc->allMailUid())));
        EXPECT_TRUE(path.match(revision->filePath()).hasMatch()) << revision->filePath().toStdString();
    }
    // Each item's download decision and unlabeled mark stand for the links
    // saved with it, whether its batch's label pass fetched it or had it in hand.
    const auto docs = TDWEntityFetch(*moc, QStringLiteral("Doc")).where(QStringLiteral("docType = 'message'")).in(m_mailStore).objects<TDWDoc>(nullptr);
    ASSERT_TRUE(docs);
    QList<qint64> rows;
    for (const TDWDoc::Ptr &doc : *docs)
        rows.append(doc->objectID().rowId());
    const auto expected = TDWMessageLabelLinks::savedExportStatuses(rows, m_account->backupUnlabeled(), m_mailStore, *moc, nullptr);
    const auto latest = TDWDocRev::latestForDocs(*docs, m_mailStore, *moc, nullptr);
    ASSERT_TRUE(expected && latest);
    QHash<qint64, int> byStatus;
    for (const TDWDoc::Ptr &doc : *docs) {
        const TDWDocRev::Ptr revision = latest->value(doc->objectID());
        ASSERT_TRUE(revision);
        EXPECT_EQ(revision->exportStatus(), expected->value(doc->objectID().rowId())) << doc->docId().toStdString();
        ++byStatus[revision->exportStatus()];
    }
    EXPECT_GT(byStatus.value(TDWDocRev::DownloadPending), 0);
    EXPECT_GT(byStatus.value(TDWDocRev::ExcludedByRule), 0);
    const QString linked = QStringLiteral("EXISTS (SELECT 1 FROM \"MailItem\" t JOIN \"MailFolder\" f ON f.pk = t.\"mailFolder\" "
                                          "WHERE t.\"messageDoc\" = d.pk AND t.\"current\" = 1 AND f.\"current\" = 1)");
    EXPECT_EQ(sqlite3(QStringLiteral("SELECT count(*) FROM \"Doc\" d WHERE \"docType\" = 'message' AND coalesce(\"isUnlabeledMessage\", 0) = %1").arg(linked)),
              QStringLiteral("0"));
    EXPECT_NE(sqlite3(QStringLiteral("SELECT count(*) FROM \"Doc\" d WHERE \"docType\" = 'message' AND NOT %1").arg(linked)), QStringLiteral("0"));

    // A second pass over an unchanged mailbox opens nothing.
    ASSERT_TRUE(sync(1));
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 1")), 2500);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0")), 0);
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 1")), 0);
}

// Gmail names its system folders in the account's language (in modified
// UTF-7, spaces between the encoded runs): their special-use attributes, not
// their names, lead to All Mail and the system labels.
TEST_F(AllMailSyncTest, ALocalizedAccountIsSynchronisedThroughItsOwnFolderNames)
{
    ASSERT_TRUE(startServer({{"generate", 1200}, {"layout", "[Google Mail]"}, {"language", "ru"}}));
    ASSERT_TRUE(sync(0));
    EXPECT_EQ(TDWMailUtils::allMailPathForAccountUsername(*m_engine, Alice), QStringLiteral("[Google Mail]/&BBIEQQRP- &BD8EPgRHBEIEMA-"));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 1200);
    // Generated message i is in Sent Mail when i % 11 == 1.
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1 and mailFolder.messageTag = %@"), {QStringLiteral("\\Sent")}), 109);

    m_server.control({{"op", "flag"}, {"uid", serverMessages().at(3).toObject().value(QStringLiteral("uid"))}, {"remove", QJsonArray{"\\Seen"}}});
    ASSERT_TRUE(sync(1));
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0")), 1);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 1 and isUnread = 1 and firstSeenDate = %@"), {m_start.addDays(1)}), 1);
}

// The server's other ways of writing the same answers change nothing in the store.
TEST_F(AllMailSyncTest, OtherLabelFormsAndItemOrdersGiveTheSameRecords)
{
    ASSERT_TRUE(startServer({{"generate", 300}},
                            {{"label_style", "mixed"}, {"item_order", "legacy"}, {"preauth_capabilities", "full"}, {"selected_label", "show"}}));
    ASSERT_TRUE(sync(0));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 300);
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1 and mailFolder.messageTag = 'Work'")), 60);
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1 and mailFolder.messageTag = 'Entw&APw-rfe'")), 23);
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1 and mailFolder.messageTag = %@"), {QStringLiteral("\\Inbox")}), 100);
}

TEST_F(AllMailSyncTest, AFlagChangeOpensOneNewRevision)
{
    ASSERT_TRUE(startServer({{"generate", 1500}}));
    ASSERT_TRUE(sync(0));
    // One message in the light first batch, one in the full last batch.
    const QJsonArray listed = serverMessages();
    const QList<qint64> uids = {listed.at(1).toObject().value(QStringLiteral("uid")).toInteger(),
                                listed.at(1400).toObject().value(QStringLiteral("uid")).toInteger()};
    for (const qint64 uid : uids)
        m_server.control({{"op", "flag"}, {"uid", uid}, {"add", QJsonArray{"\\Flagged"}}});
    ASSERT_TRUE(sync(1));

    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0")), 2);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 1")), 1500);
    const auto moc = m_engine->masterStore().newMoc();
    for (const qint64 uid : uids) {
        SCOPED_TRACE(uid);
        const TDWDoc::Ptr doc = docWithUid(*moc, uid);
        ASSERT_TRUE(doc);
        const QList<TDWDocRev::Ptr> revisions = revisionsOf(doc);
        ASSERT_EQ(revisions.size(), 2);
        EXPECT_FALSE(revisions[0]->latest());
        EXPECT_EQ(revisions[0]->obsoletedDate(), m_start.addDays(1));
        EXPECT_FALSE(revisions[0]->starred());
        EXPECT_TRUE(revisions[1]->latest());
        EXPECT_TRUE(revisions[1]->starred());
        EXPECT_EQ(revisions[1]->firstSeenDate(), m_start.addDays(1));
        EXPECT_EQ(revisions[1]->title(), revisions[0]->title());
        EXPECT_EQ(revisions[1]->from(), revisions[0]->from());
        EXPECT_NE(revisions[1]->filePath(), revisions[0]->filePath());
    }
}

// The new revision of a message whose flags changed is downloaded as the
// message's labels say: in a folder backed up, yes; only in folders that are
// not, no; in none, as the account says for unlabeled mail.
TEST_F(AllMailSyncTest, AFlagChangesNewRevisionIsDownloadedAsTheLabelsSay)
{
    // Generated message 4 has no label, 5 only Work, 6 only the inbox; the first batch is listed light.
    ASSERT_TRUE(startServer({{"generate", 1500}}));
    ASSERT_TRUE(sync(0));
    {
        const auto moc = m_engine->masterStore().newMoc();
        const TDWMailFolder::Ptr work = TDWMailFolder::currentByStore(m_mailStore, QStringLiteral("Work"), *moc, nullptr);
        ASSERT_TRUE(work);
        work->setBackup(false);
        ASSERT_TRUE(moc->save(nullptr));
    }
    const QJsonArray listed = serverMessages();
    const auto statusesAfterFlagging = [&](int days, bool backupUnlabeled, const char *change) {
        m_account->setBackupUnlabeled(backupUnlabeled);
        save();
        for (const int i : {4, 5, 6})
            m_server.control({{"op", "flag"}, {"uid", listed.at(i).toObject().value(QStringLiteral("uid"))}, {change, QJsonArray{"\\Flagged"}}});
        EXPECT_TRUE(sync(days));
        const auto moc = m_engine->masterStore().newMoc();
        QList<qint64> statuses;
        for (const int i : {4, 5, 6}) {
            const TDWDocRev::Ptr revision =
                TDWDocRev::latestForDoc(docWithUid(*moc, listed.at(i).toObject().value(QStringLiteral("uid")).toInteger()), QDateTime(), *moc, nullptr);
            EXPECT_TRUE(revision && revision->firstSeenDate() == m_start.addDays(days)) << "message " << i << " has no new revision";
            statuses.append(revision ? revision->exportStatus() : -1);
        }
        return statuses;
    };
    const qint64 pending = TDWDocRev::DownloadPending;
    const qint64 excluded = TDWDocRev::ExcludedByRule;
    EXPECT_EQ(statusesAfterFlagging(1, false, "add"), (QList<qint64>{excluded, excluded, pending}));
    EXPECT_EQ(statusesAfterFlagging(2, true, "remove"), (QList<qint64>{pending, excluded, pending}));
}

// Items written before Gmail ids were kept carry "msg:<validity>-<uid>" as
// their id; the light fetch gives them their Gmail ids without new items or revisions.
TEST_F(AllMailSyncTest, ItemsWithoutGmailIdsLearnThemFromTheLightFetch)
{
    ASSERT_TRUE(startServer({{"generate", 1500}}));
    ASSERT_TRUE(sync(0));
    ASSERT_EQ(changeStoredItems(QStringLiteral("allMailSeqGroup = 0"),
                                [](TDWDoc &doc) {
                                    doc.setDocId(QStringLiteral("msg:") + doc.allMailUid());
                                    doc.setGmailMessageId(QString());
                                }),
              1000);
    ASSERT_TRUE(sync(1));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("docType = 'message'")), 1500);
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("gmailMessageId = nil or docId BEGINSWITH 'msg:'")), 0);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0")), 0);
    const auto moc = m_engine->masterStore().newMoc();
    const QJsonObject first = serverMessages().at(0).toObject();
    const TDWDoc::Ptr doc = docWithUid(*moc, first.value(QStringLiteral("uid")).toInteger());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->docId(), QString::number(first.value(QStringLiteral("msgid")).toInteger()));
    EXPECT_EQ(doc->gmailThreadId(), QString::number(first.value(QStringLiteral("thrid")).toInteger()));
}

TEST_F(AllMailSyncTest, LabelsAddedAndRemovedOpenAndCloseLinks)
{
    ASSERT_TRUE(startServer({{"generate", 30}}));
    ASSERT_TRUE(sync(0));
    // Message 0 (UID 1) is in the Inbox and Work.
    m_server.control({{"op", "label"}, {"uid", 1}, {"add", QJsonArray{"Travel"}}, {"remove", QJsonArray{"Work"}}});
    m_server.control({{"op", "add_message"}, {"raw", "From: a@example.org\r\nSubject: x\r\n\r\nx\r\n"}, {"labels", QJsonArray{"Travel"}}});
    ASSERT_TRUE(sync(1));

    const auto moc = m_engine->masterStore().newMoc();
    const TDWDoc::Ptr doc = docWithUid(*moc, 1);
    ASSERT_TRUE(doc);
    EXPECT_EQ(mailtest::sortedNames(currentLabelsOf(doc)), QStringLiteral("Travel,\\Inbox"));
    bool closedWork = false;
    for (const TDWMailItem::Ptr &item : doc->mailItems())
        if (item->mailFolder()->messageTag() == QLatin1String("Work"))
            closedWork = !item->current() && item->obsoletedDate() == m_start.addDays(1) && item->firstSeenDate() == m_start;
    EXPECT_TRUE(closedWork);
    EXPECT_FALSE(doc->isUnlabeledMessage());
}

// An item stored under a message's docId without its Gmail id or All Mail
// key (an older version's) is not found by the full pass: the message gets a
// new item and its batch is one of new items only, yet the older item's links
// stand under that docId and are compared with the labels and closed.
TEST_F(AllMailSyncTest, AnOlderItemsLinksUnderANewItemsDocIdAreClosed)
{
    ASSERT_TRUE(startServer({{"generate", 30}}));
    ASSERT_TRUE(sync(0));
    ASSERT_EQ(changeStoredItems(QStringLiteral("docType = 'message'"),
                                [](TDWDoc &doc) {
                                    doc.setGmailMessageId(QString());
                                    doc.setAllMailUid(QStringLiteral("older-") + doc.allMailUid());
                                }),
              30);
    // Message 0 (UID 1) is in the Inbox and Work.
    m_server.control({{"op", "label"}, {"uid", 1}, {"remove", QJsonArray{"Work"}}});
    ASSERT_TRUE(sync(1));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("docType = 'message'")), 60);
    const QString docId = QString::number(serverMessages().at(0).toObject().value(QStringLiteral("msgid")).toInteger());
    const QString work = QStringLiteral("mailFolder.messageTag = 'Work' and messageDoc.docId = %@");
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1 and ") + work, {docId}), 0);
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 0 and ") + work, {docId}), 1);
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1 and mailFolder.messageTag = %@ and messageDoc.docId = %@"),
                    {QStringLiteral("\\Inbox"), docId}),
              1);
}

// The light batches compare the stored links with the labels before loading
// anything: a run without changes writes no link and no revision, and a
// label change there still opens and closes links.
TEST_F(AllMailSyncTest, LabelsOfALightBatchAreComparedAndChangedThere)
{
    ASSERT_TRUE(startServer({{"generate", 1500}}));
    ASSERT_TRUE(sync(0));
    const qint64 links = count(QStringLiteral("MailItem"), QStringLiteral("current = 1"));
    ASSERT_TRUE(sync(1));
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1")), links);
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 0")), 0);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0")), 0);

    // In the first batch, which the second pass fetches light.
    const qint64 uid = serverMessages().at(1).toObject().value(QStringLiteral("uid")).toInteger();
    QSet<QString> before;
    {
        const auto moc = m_engine->masterStore().newMoc();
        before = currentLabelsOf(docWithUid(*moc, uid));
    }
    QString removed;
    for (const QString &label : std::as_const(before))
        if (label != QLatin1String("Travel"))
            removed = label;
    ASSERT_FALSE(removed.isEmpty());
    const qint64 opened = before.contains(QStringLiteral("Travel")) ? 0 : 1;
    m_server.control({{"op", "label"}, {"uid", uid}, {"add", QJsonArray{"Travel"}}, {"remove", QJsonArray{removed}}});
    ASSERT_TRUE(sync(2));

    const auto moc = m_engine->masterStore().newMoc();
    QSet<QString> expected = before;
    expected.remove(removed);
    expected.insert(QStringLiteral("Travel"));
    EXPECT_EQ(mailtest::sortedNames(currentLabelsOf(docWithUid(*moc, uid))), mailtest::sortedNames(expected));
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 0")), 1);
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1")), links - 1 + opened);
}

// However a message's item is found (by its All Mail key or only by its Gmail
// id), its current label links are read before any is opened: no pass links
// a message to a folder twice. The message is the second of the first batch,
// which later passes fetch light as long as the batch still matches.
enum class LinkCase { ItemWithoutAllMailKey, AllMailUidChanged, LeftAndCameBack, UidValidityReset };

std::string linkCaseName(const ::testing::TestParamInfo<LinkCase> &info)
{
    static const char *const names[] = {"ItemWithoutAllMailKey", "AllMailUidChanged", "LeftAndCameBack", "UidValidityReset"};
    return names[int(info.param)];
}

class AllMailLinkTest : public MailSyncFixture, public ::testing::WithParamInterface<LinkCase>
{
protected:
    qint64 repeatedLinks()
    {
        return sqlite3(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM \"MailItem\" WHERE \"current\" = 1 "
                                      "GROUP BY \"messageDoc\", \"mailFolder\" HAVING count(*) > 1)"))
            .toLongLong();
    }
};

TEST_P(AllMailLinkTest, NoPassLinksAMessageToAFolderTwice)
{
    ASSERT_TRUE(startServer({{"generate", 1500}}));
    ASSERT_TRUE(sync(0));
    const qint64 links = count(QStringLiteral("MailItem"), QStringLiteral("current = 1"));
    const qint64 msgid = serverMessages().at(1).toObject().value(QStringLiteral("msgid")).toInteger();
    int day = 1;
    switch (GetParam()) {
    case LinkCase::ItemWithoutAllMailKey: {
        // As an earlier version's store may hold it.
        const auto moc = m_engine->masterStore().newMoc();
        const TDWDoc::Ptr doc = TDWDoc::byDocId(QString::number(msgid), m_mailStore, *moc, nullptr);
        ASSERT_TRUE(doc);
        doc->setAllMailUid(QString());
        ASSERT_TRUE(moc->save(nullptr));
        break;
    }
    case LinkCase::AllMailUidChanged:
        // Back from Trash, Gmail gives a message new UIDs at the end of every view.
        m_server.control({{"op", "restore"}, {"msgid", msgid}});
        break;
    case LinkCase::LeftAndCameBack:
        m_server.control({{"op", "expunge"}, {"msgid", msgid}});
        ASSERT_TRUE(sync(day++));
        m_server.control({{"op", "restore"}, {"msgid", msgid}});
        break;
    case LinkCase::UidValidityReset:
        m_server.control({{"op", "uidvalidity"}});
        break;
    }
    for (const int pass : {day, day + 1}) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(sync(pass));
        EXPECT_EQ(repeatedLinks(), 0);
        EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1")), links);
    }
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("docType = 'message'")), 1500);
}

INSTANTIATE_TEST_SUITE_P(FoundByGmailId, AllMailLinkTest,
                         ::testing::Values(LinkCase::ItemWithoutAllMailKey, LinkCase::AllMailUidChanged, LinkCase::LeftAndCameBack,
                                           LinkCase::UidValidityReset),
                         linkCaseName);

TEST_F(AllMailSyncTest, UidValidityChangeRefetchesEverythingWithoutLosingItems)
{
    ASSERT_TRUE(startServer({{"generate", 2100}}));
    ASSERT_TRUE(sync(0));
    const QJsonObject changed = m_server.control({{"op", "uidvalidity"}}).toObject();
    ASSERT_TRUE(sync(1));

    const qint64 validity = changed.value(QStringLiteral("uidvalidity")).toInteger();
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 2100);
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("allMailUid BEGINSWITH %@"), {QStringLiteral("%1-").arg(validity)}), 2100);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("lastSeenDate = %@"), {m_start.addDays(1)}), 2100);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0")), 0);
}

TEST_F(AllMailSyncTest, ADeletionMidMailboxIsMarkedAndPurgedAfterTheKeepingTime)
{
    ASSERT_TRUE(startServer({{"generate", 2100}}));
    ASSERT_TRUE(sync(0));
    const QJsonArray listed = serverMessages();
    const qint64 goneUid = listed.at(500).toObject().value(QStringLiteral("uid")).toInteger();
    m_server.control({{"op", "expunge"}, {"uid", goneUid}});
    m_engine->defaults().setInteger(3600, DeleteReferenceDeltaSeconds);

    // Backed up with a file of its own, which the purge must take away.
    {
        const auto moc = m_engine->masterStore().newMoc();
        const TDWDocRev::Ptr revision = TDWDocRev::latestForDoc(docWithUid(*moc, goneUid), QDateTime(), *moc, nullptr);
        ASSERT_TRUE(revision);
        revision->setExportStatus(TDWDocRev::BackedUp);
        ASSERT_TRUE(moc->save(nullptr));
        m_goneFile = QDir(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail"))).filePath(revision->filePath());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(m_goneFile).absolutePath()));
        QFile file(m_goneFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("message");
        file.close();
        ASSERT_TRUE(TDWFileLock::setLocked(m_goneFile, true));
    }

    ASSERT_TRUE(sync(1));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 2099);
    {
        const auto moc = m_engine->masterStore().newMoc();
        const TDWDoc::Ptr gone = docWithUid(*moc, goneUid);
        ASSERT_TRUE(gone);
        EXPECT_TRUE(gone->deleted());
        EXPECT_EQ(gone->deletedDate(), m_start.addDays(1));
        EXPECT_EQ(TDWDocRev::latestForDoc(gone, QDateTime(), *moc, nullptr)->obsoletedDate(), m_start.addDays(1));
    }
    // Kept for the keeping time: the file is still there within the hour.
    EXPECT_TRUE(QFile::exists(m_goneFile));

    ASSERT_TRUE(sync(2));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 1")), 0);
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("docType = 'message'")), 2099);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 1")), 2099);
    EXPECT_FALSE(QFile::exists(m_goneFile));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(m_goneFile).absolutePath()));
}

// Connections left open by a pass whose batches were spread over them still
// have All Mail selected as it stood then: the next pass sees the folder anew
// on each of them, so a message expunged in between is the one marked deleted,
// whichever connection lists its batch (a server without CONDSTORE, so that
// the second pass walks over several connections too).
TEST_F(AllMailSyncTest, ConnectionsKeptFromTheLastPassSeeTheFolderAnew)
{
    ASSERT_TRUE(startServer({{"generate", 5500}}, {{"condstore", false}}));
    ASSERT_TRUE(sync(0));
    ASSERT_TRUE(sync(1));
    ASSERT_GT(session()->connectionCount(), 1);
    const qint64 goneUid = serverMessages().at(3500).toObject().value(QStringLiteral("uid")).toInteger();
    m_server.control({{"op", "expunge"}, {"uid", goneUid}});

    ASSERT_TRUE(sync(2));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 5499);
    const auto moc = m_engine->masterStore().newMoc();
    const TDWDoc::Ptr gone = docWithUid(*moc, goneUid);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->deleted());
}

// The batch that reaches the end is listed light and compared: unchanged, it
// writes nothing; what lies past the last message is gone even when the
// folder now ends on a batch's boundary; a new message there is fetched in full.
TEST_F(AllMailSyncTest, TheLastBatchListedLightMarksWhatLiesPastItAndFetchesNewMessages)
{
    ASSERT_TRUE(startServer({{"generate", 1003}}));
    ASSERT_TRUE(sync(0));
    ASSERT_TRUE(sync(1));
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("lastSeenDate = %@"), {m_start.addDays(1)}), 0);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0")), 0);

    const QJsonArray listed = serverMessages();
    QList<qint64> goneUids;
    for (const qsizetype position : {qsizetype(1000), qsizetype(1001), qsizetype(1002)})
        goneUids.append(listed.at(position).toObject().value(QStringLiteral("uid")).toInteger());
    for (const qint64 uid : std::as_const(goneUids))
        m_server.control({{"op", "expunge"}, {"uid", uid}});
    ASSERT_TRUE(sync(2));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 1000);
    {
        const auto moc = m_engine->masterStore().newMoc();
        for (const qint64 uid : std::as_const(goneUids)) {
            const TDWDoc::Ptr gone = docWithUid(*moc, uid);
            ASSERT_TRUE(gone);
            EXPECT_TRUE(gone->deleted());
        }
    }

    m_server.control({{"op", "add_message"}, {"raw", "From: a@example.org\r\nSubject: late\r\n\r\nx\r\n"}, {"labels", QJsonArray{"Work"}}});
    ASSERT_TRUE(sync(3));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 1001);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 1 and doc.deleted = 0 and title = 'late'")), 1);
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1 and messageDoc.deleted = 0 and messageDoc.allMailSeq = 1001 and mailFolder.messageTag = 'Work'")), 1);
}

TEST_F(AllMailSyncTest, NoPurgeWhenTheKeepingTimeIsOff)
{
    ASSERT_TRUE(startServer({{"generate", 20}}));
    ASSERT_TRUE(sync(0));
    m_server.control({{"op", "expunge"}, {"uid", 3}});
    m_engine->defaults().setInteger(-1, DeleteReferenceDeltaSeconds);
    ASSERT_TRUE(sync(1));
    ASSERT_TRUE(sync(400));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 1")), 1);
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("docType = 'message'")), 20);
}

// A pass with no revision expired still takes the setting history that did
// (the look that spares a pass with nothing to purge reads both), and one
// with nothing expired leaves everything.
TEST_F(AllMailSyncTest, ExpiredSettingHistoryIsPurgedWhenNoRevisionExpired)
{
    ASSERT_TRUE(startServer({{"generate", 10}}));
    ASSERT_TRUE(sync(0));
    const QString setting = QStringLiteral("backupmailfolder:Old");
    const QDateTime closed = m_start.addSecs(60);
    {
        const auto moc = m_engine->masterStore().newMoc();
        TDWBackupSettingHistory::recordSetting(m_mailStore, setting, true, m_start, *moc);
        TDWBackupSettingHistory::recordSetting(m_mailStore, setting, false, closed, *moc);
        ASSERT_TRUE(moc->save(nullptr));
    }
    ASSERT_EQ(count(QStringLiteral("BackupSettingHistory"), QStringLiteral("obsoletedDate = %@"), {closed}), 1);
    m_engine->defaults().setInteger(86400 + 3600, DeleteReferenceDeltaSeconds);

    // A day on, within the keeping time: kept.
    ASSERT_TRUE(sync(1));
    EXPECT_EQ(count(QStringLiteral("BackupSettingHistory"), QStringLiteral("obsoletedDate = %@"), {closed}), 1);

    ASSERT_TRUE(sync(2));
    EXPECT_EQ(count(QStringLiteral("BackupSettingHistory"), QStringLiteral("obsoletedDate = %@"), {closed}), 0);
    EXPECT_EQ(count(QStringLiteral("BackupSettingHistory"), QStringLiteral("settingName = %@ and current = 1"), {setting}), 1);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("TRUEPREDICATE")), 10);
}

// A message marked deleted that is listed again lives on in a new revision;
// the closed one keeps the date it vanished, so snapshots in between show it
// gone and later ones show it, and the purge takes only the closed one.
TEST_F(AllMailSyncTest, AMessageThatComesBackOpensANewRevision)
{
    ASSERT_TRUE(startServer({{"generate", 10}}));
    ASSERT_TRUE(sync(0));
    const qint64 msgid = serverMessages().at(4).toObject().value(QStringLiteral("msgid")).toInteger();
    m_server.control({{"op", "expunge"}, {"msgid", msgid}});
    ASSERT_TRUE(sync(1));
    m_server.control({{"op", "restore"}, {"msgid", msgid}});
    m_engine->defaults().setInteger(3600, DeleteReferenceDeltaSeconds);
    ASSERT_TRUE(sync(2));

    const auto moc = m_engine->masterStore().newMoc();
    const TDWDoc::Ptr doc = TDWDoc::byDocId(QString::number(msgid), m_mailStore, *moc, nullptr);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->deleted());
    EXPECT_FALSE(doc->deletedDate().isValid());
    const TDWDocRev::Ptr latest = TDWDocRev::latestForDoc(doc, QDateTime(), *moc, nullptr);
    ASSERT_TRUE(latest);
    EXPECT_FALSE(latest->obsoletedDate().isValid());
    EXPECT_EQ(latest->firstSeenDate(), m_start.addDays(2));
    // The purge ran in the same pass and took the revision closed a day ago.
    EXPECT_EQ(doc->docRevs().size(), 1);
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 10);

    // A later pass leaves it live.
    ASSERT_TRUE(sync(3));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 10);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 1 and obsoletedDate != nil")), 0);
}

TEST_F(AllMailSyncTest, AnEmptyAllMailAsksForNothingAndDeletesNothing)
{
    ASSERT_TRUE(startServer({{"generate", 5}}, {{"strict_ranges", true}}));
    ASSERT_TRUE(sync(0));
    for (const QJsonValue &message : serverMessages())
        m_server.control({{"op", "expunge"}, {"uid", message.toObject().value(QStringLiteral("uid"))}});
    ASSERT_TRUE(sync(1));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 5);
    for (const QString &line : loggedLines())
        EXPECT_FALSE(line.startsWith(QLatin1String("ERROR: Unable to find message by sequence number"))) << line.toStdString();
}

// The full walk's retries: a server without CONDSTORE, so that the second
// pass walks again too.
TEST_F(AllMailSyncTest, FailedFetchesAreRetriedFourTimes)
{
    ASSERT_TRUE(startServer({{"generate", 5}}, {{"condstore", false}}));
    // The session is made at the usual scale; only the pauses between tries shrink.
    const TDWManagedObjectID first = beginIteration(0);
    m_server.control({{"op", "fault"}, {"type", "no"}, {"command", "FETCH"}, {"times", 4}});
    EXPECT_TRUE(runSync(first, 0.001)->success());
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 5);

    const TDWManagedObjectID second = beginIteration(1);
    m_server.control({{"op", "fault"}, {"type", "no"}, {"command", "FETCH"}, {"times", 5}});
    EXPECT_FALSE(runSync(second, 0.001)->success());
}

// A lost connection will not mend in the two seconds between tries, nor
// will a refused sign-in: the pass ends at the first such failure.
TEST_F(AllMailSyncTest, ALostConnectionEndsThePassWithoutRetries)
{
    ASSERT_TRUE(startServer({{"generate", 5}}));
    const TDWManagedObjectID iteration = beginIteration(0);
    m_server.control({{"op", "fault"}, {"type", "drop"}, {"command", "FETCH"}, {"times", 1000}});
    EXPECT_FALSE(runSync(iteration, 0.001)->success());
    EXPECT_EQ(loggedLines().filter(QStringLiteral("Will retry after")).size(), 0);
    EXPECT_EQ(loggedLines().filter(QStringLiteral("ERROR: Unable to find message by sequence number")).size(), 1);
}

// A batch's fetch failing twice, over a store that already holds the
// mailbox, while a message past it has a new flag. The next batch is fetched
// while the current one is stored, and over a store that holds messages
// several light batches are in flight: a failed one is retried from there as
// any other, the batches after it are asked for again, the change past it is
// recorded once, and the pass ends as if nothing had failed (a server without
// CONDSTORE, whose second pass walks every batch).
struct RetriedFetch
{
    const char *name;
    int messages = 2500;
    int flagged = 1500;                 // the position of the message flagged
    const char *failing = "1001:2000";  // the batch whose fetch fails
};

class AllMailRetriedFetchTest : public MailSyncFixture, public ::testing::WithParamInterface<RetriedFetch>
{
};

TEST_P(AllMailRetriedFetchTest, AFailedFetchOfABatchIsRetriedFromThere)
{
    const RetriedFetch &row = GetParam();
    ASSERT_TRUE(startServer({{"generate", row.messages}}, {{"condstore", false}}));
    ASSERT_TRUE(sync(0));
    m_server.control({{"op", "flag"}, {"uid", serverMessages().at(row.flagged).toObject().value(QStringLiteral("uid"))}, {"add", QJsonArray{"\\Flagged"}}});
    const TDWManagedObjectID iteration = beginIteration(1);
    m_server.control({{"op", "fault"}, {"type", "no"}, {"command", "FETCH"}, {"contains", row.failing}, {"times", 2}});
    EXPECT_TRUE(runSync(iteration, 0.001)->success());
    EXPECT_EQ(loggedLines().filter(QStringLiteral("Will retry after")).size(), 2);
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), row.messages);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 1")), row.messages);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0")), 1);
}

INSTANTIATE_TEST_SUITE_P(Batches, AllMailRetriedFetchTest,
                         ::testing::Values(RetriedFetch{.name = "TheNextBatch"},
                                           RetriedFetch{.name = "ABatchAskedForAhead", .messages = 5500, .flagged = 5200, .failing = "3001:4000"}),
                         [](const ::testing::TestParamInfo<RetriedFetch> &info) { return std::string(info.param.name); });

// A fetch that never gets an answer, on a first pass: the watchdog cancels
// the run, which ends as failed and finishes exactly once; what was stored
// before stays. The session's own time-out must not end the request before
// the watchdog sees it.
struct StalledFetch
{
    const char *name;
    int messages = 5;
    const char *stalled = nullptr; // the batch whose fetch stalls; null: every fetch
    int stored = 0;                // the messages stored before the stall
};

class AllMailStalledFetchTest : public MailSyncFixture, public ::testing::WithParamInterface<StalledFetch>
{
};

TEST_P(AllMailStalledFetchTest, TheWatchdogCancelsTheRunWhichFinishesOnce)
{
    const StalledFetch &row = GetParam();
    ASSERT_TRUE(startServer({{"generate", row.messages}}));
    const TDWManagedObjectID iteration = beginIteration(0);
    session()->setTimeout(3600);
    QJsonObject fault{{"op", "fault"}, {"type", "stall"}, {"command", "FETCH"}};
    if (row.stalled)
        fault.insert(QStringLiteral("contains"), QString::fromLatin1(row.stalled));
    m_server.control(fault);
    TDWClock::setDurationScale(0.01);
    auto operation = std::make_shared<TDWAllMailUpdateOperation>(*m_engine, Alice, iteration);
    EXPECT_EQ(runCountingCompletions(operation), 1);
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_FALSE(operation->success());
    EXPECT_TRUE(loggedLines().contains(QStringLiteral("ERROR: Looks like TDWAllMailUpdateOperation got stuck. Killing off.")));
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), row.stored);
}

// The next batch's fetch is in flight while the batch before it is stored.
INSTANTIATE_TEST_SUITE_P(Fetches, AllMailStalledFetchTest,
                         ::testing::Values(StalledFetch{.name = "AnyFetch"},
                                           StalledFetch{.name = "TheNextBatch", .messages = 2500, .stalled = "1001:2000", .stored = 1000}),
                         [](const ::testing::TestParamInfo<StalledFetch> &info) { return std::string(info.param.name); });

} // namespace
