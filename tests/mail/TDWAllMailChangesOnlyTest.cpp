// The warm pass over All Mail on a server that keeps modification sequences:
// what it asks the fake Gmail server for (nothing more than that), what it
// stores, and when it compares every message instead.
#include "MailSyncFixture.h"

#include "platform/foundation/TDWWireTrace.h"
#include "platform/imap/TDWImapFlags.h"
#include "platform/store/TDWSqlValueCodec.h"
#include "platform/store/TDWSqliteStatement.h"

#include <QRegularExpression>

namespace {

const QString AllMail = QStringLiteral("\"[Gmail]/All Mail\"");
const QString FullPassLog = QStringLiteral("Comparing every message in All Mail of ");

class AllMailChangesOnlyTest : public MailSyncFixture
{
protected:
    void TearDown() override
    {
        TDWWireTrace::setEnabled(false);
        MailSyncFixture::TearDown();
    }

    // The pass of the iteration `days` after the start, with the commands it
    // sent (tags left out, and those that open a connection) and whether it
    // compared every message.
    struct Pass
    {
        bool success = false;
        QStringList sent;
        bool full = false;
    };
    Pass pass(int days)
    {
        const TDWManagedObjectID iteration = beginIteration(days);
        {
            std::lock_guard lock(m_logMutex);
            m_log.clear();
        }
        TDWWireTrace::setEnabled(true);
        Pass result;
        result.success = runSync(iteration)->success();
        TDWWireTrace::setEnabled(false);
        static const QRegularExpression command(QStringLiteral("^WIRE imap \\S+ #\\d+ > T\\d+ (.*)$"));
        for (const QString &line : loggedLines()) {
            static const QRegularExpression signIn(QStringLiteral("^(AUTHENTICATE|CAPABILITY|ID|COMPRESS) "));
            if (const QRegularExpressionMatch match = command.match(line); match.hasMatch() && !signIn.match(match.captured(1) + u' ').hasMatch())
                result.sent.append(match.captured(1));
            result.full = result.full || line.startsWith(FullPassLog);
        }
        return result;
    }

    qint64 uidAt(qsizetype position) { return serverMessages().at(position).toObject().value(QStringLiteral("uid")).toInteger(); }

    // The HIGHESTMODSEQ the store kept for All Mail.
    QString keptModSeq() { return sqlite3(QStringLiteral("SELECT highestModSeq FROM MailFolder WHERE folderType = 5 AND current = 1")); }

    // The server's HIGHESTMODSEQ, from a session of its own.
    quint64 serverModSeq()
    {
        TDWError error;
        const TDWImapFolderInfo info = session()->folderInfoOperation(QStringLiteral("[Gmail]/All Mail"), true)->run(&error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        return info.highestModSeq;
    }
};

TEST_F(AllMailChangesOnlyTest, AnUnchangedMailboxIsOnlyExamined)
{
    ASSERT_TRUE(startServer({{"generate", 1200}}));
    const Pass first = pass(0);
    ASSERT_TRUE(first.success);
    ASSERT_FALSE(first.sent.isEmpty());
    EXPECT_EQ(first.sent.first(), QStringLiteral("EXAMINE %1 (CONDSTORE)").arg(AllMail));
    EXPECT_EQ(keptModSeq(), QString::number(serverModSeq()));

    const Pass second = pass(1);
    ASSERT_TRUE(second.success);
    EXPECT_FALSE(second.full);
    EXPECT_EQ(second.sent, QStringList{QStringLiteral("EXAMINE %1 (CONDSTORE)").arg(AllMail)});
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), 1200);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0")), 0);
}

TEST_F(AllMailChangesOnlyTest, AChangedFlagAndAChangedLabelArriveAsTheChangesSince)
{
    ASSERT_TRUE(startServer({{"generate", 1200}}));
    ASSERT_TRUE(pass(0).success);
    const quint64 kept = serverModSeq();
    // Generated message 2 is read and not starred; 1100 is in Work.
    const qint64 flagged = uidAt(2);
    const qint64 relabelled = uidAt(1100);
    m_server.control({{"op", "flag"}, {"uid", flagged}, {"add", QJsonArray{"\\Flagged"}}});
    m_server.control({{"op", "label"}, {"uid", relabelled}, {"add", QJsonArray{"Personal/Family"}}, {"remove", QJsonArray{"Work"}}});

    const Pass second = pass(1);
    ASSERT_TRUE(second.success);
    EXPECT_FALSE(second.full);
    ASSERT_EQ(second.sent.size(), 2) << second.sent.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(second.sent.at(0), QStringLiteral("EXAMINE %1 (CONDSTORE)").arg(AllMail));
    EXPECT_TRUE(second.sent.at(1).startsWith(QStringLiteral("UID FETCH 1:")));
    EXPECT_TRUE(second.sent.at(1).endsWith(QStringLiteral(" (UID FLAGS X-GM-MSGID X-GM-LABELS) (CHANGEDSINCE %1)").arg(kept)))
        << second.sent.at(1).toStdString();

    const auto moc = m_engine->masterStore().newMoc();
    const TDWDoc::Ptr flaggedDoc = docWithUid(*moc, flagged);
    ASSERT_TRUE(flaggedDoc);
    const QList<TDWDocRev::Ptr> revisions = revisionsOf(flaggedDoc);
    ASSERT_EQ(revisions.size(), 2);
    EXPECT_FALSE(revisions[0]->starred());
    EXPECT_TRUE(revisions[1]->starred());
    EXPECT_EQ(revisions[1]->firstSeenDate(), m_start.addDays(1));
    const TDWDoc::Ptr relabelledDoc = docWithUid(*moc, relabelled);
    ASSERT_TRUE(relabelledDoc);
    EXPECT_TRUE(currentLabelsOf(relabelledDoc).contains(QStringLiteral("Personal/Family")));
    EXPECT_FALSE(currentLabelsOf(relabelledDoc).contains(QStringLiteral("Work")));
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0")), 1);
    EXPECT_EQ(keptModSeq(), QString::number(serverModSeq()));
}

// A changed message's new revision, row against its predecessor's row as
// stored: the message's own values kept as they are, byte for byte; the
// flags, dates, file name and standing its own; every other column empty,
// though the predecessor held a value in each.
TEST_F(AllMailChangesOnlyTest, ANewRevisionsRowKeepsThePredecessorsMessageValuesAndNothingElse)
{
    ASSERT_TRUE(startServer({{"generate", 40}}));
    ASSERT_TRUE(pass(0).success);
    // Generated message 2 is read and not starred.
    const qint64 uid = uidAt(2);
    qint64 docRow = 0;
    {
        const auto moc = m_engine->masterStore().newMoc();
        const TDWDoc::Ptr doc = docWithUid(*moc, uid);
        ASSERT_TRUE(doc);
        docRow = doc->objectID().rowId();
    }
    // Seconds since 2001 with a fraction the file name must show as stored (2024-12-02 01:26:30.125 UTC).
    m_moc->addSqlToSave(m_mailStore,
                        QStringLiteral("UPDATE \"DocRev\" SET \"etag\" = 'e', \"dirPath\" = 'd', \"contentUrl\" = 'u', \"contentUrlDate\" = 1.5, "
                                       "\"exportType\" = 2, \"lastExportAttemptDate\" = 2.5, \"lastExportFailureError\" = 'f', \"liked\" = 1, "
                                       "\"hidden\" = 1, \"shared\" = 1, \"viewedByMe\" = 1, \"ownerName\" = 'o', \"lastModifiedName\" = 'm', "
                                       "\"lastModifiedEmail\" = 'me', \"lastModifiedDate\" = 754795590.125, \"publishDate\" = 3.5, \"xmlString\" = 'x', "
                                       "\"photoEtag\" = 'p', \"cc\" = 'Cc <cc@example.com>', \"content\" = 'c', \"summary\" = 's', \"location\" = 'l', "
                                       "\"timeZone\" = 't', \"accessRole\" = 'a', \"fileSize\" = 9, \"fileDigest\" = x'0102' WHERE \"doc\" = ?"),
                        {docRow});
    save();
    m_server.control({{"op", "flag"}, {"uid", uid}, {"add", QJsonArray{"\\Flagged"}}});
    ASSERT_TRUE(pass(1).success);

    QStringList columns;
    QList<QVariantList> rows;
    const auto moc = m_engine->masterStore().newMoc();
    ASSERT_TRUE(moc->executeSql(m_mailStore, QStringLiteral("SELECT \"name\" FROM pragma_table_info('DocRev')"), {},
                                [&](const TDWSqliteStatement &row) {
                                    columns.append(row.textAt(0));
                                    return true;
                                },
                                nullptr));
    ASSERT_TRUE(moc->executeSql(m_mailStore, QStringLiteral("SELECT * FROM \"DocRev\" WHERE \"doc\" = ? ORDER BY \"pk\""), {docRow},
                                [&](const TDWSqliteStatement &row) {
                                    QVariantList values;
                                    for (int column = 0; column < row.columnCount(); ++column)
                                        values.append(row.storageValueAt(column));
                                    rows.append(values);
                                    return true;
                                },
                                nullptr));
    ASSERT_EQ(rows.size(), 2);
    ASSERT_EQ(columns.size(), rows[0].size());
    QVariantMap before;
    QVariantMap after;
    for (qsizetype column = 0; column < columns.size(); ++column) {
        before.insert(columns[column], rows[0][column]);
        after.insert(columns[column], rows[1][column]);
    }

    const QStringList kept{"doc", "title", "title__ci", "sortTitle", "hidden", "shared", "viewedByMe", "ownerEmail", "lastModifiedDate",
                           "to", "from", "cc", "who", "isUnread", "extensiblePropertiesData"};
    for (const QString &column : kept) {
        EXPECT_FALSE(before.value(column).isNull()) << column.toStdString();
        EXPECT_EQ(after.value(column), before.value(column)) << column.toStdString();
    }
    const double iteration = TDWSqlValueCodec::secondsSinceReferenceDate(m_start.addDays(1));
    EXPECT_EQ(after.value("latest").toLongLong(), 1);
    EXPECT_EQ(before.value("latest").toLongLong(), 0);
    EXPECT_EQ(after.value("starred").toLongLong(), 1);
    EXPECT_EQ(after.value("messageFlags").toLongLong(), before.value("messageFlags").toLongLong() | TDWImapMessageFlagFlagged);
    EXPECT_DOUBLE_EQ(after.value("firstSeenDate").toDouble(), iteration);
    EXPECT_DOUBLE_EQ(after.value("lastSeenDate").toDouble(), iteration);
    EXPECT_DOUBLE_EQ(before.value("obsoletedDate").toDouble(), iteration);
    // The stored modification date and the time the name was made, six decimals each.
    const QString name = after.value("filePath").toString().section(u'/', -1);
    const QString allMailUid = sqlite3(QStringLiteral("SELECT allMailUid FROM Doc WHERE pk = %1").arg(docRow));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^1733102790\\.125000_\\d{10}\\.\\d{3}000_%1_[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.emlx$")
                                       .arg(QRegularExpression::escape(allMailUid)))
                    .match(name)
                    .hasMatch())
        << name.toStdString();
    EXPECT_EQ(after.value("filePath").toString().section(u'/', 0, -2), before.value("filePath").toString().section(u'/', 0, -2));
    // Set by the save, about the row itself; the standing by the labels.
    const QStringList ownValues{"pk", "insertDate", "modifiedDate", "filePath", "starred", "messageFlags", "firstSeenDate", "lastSeenDate",
                                "latest", "exportStatus"};
    for (const QString &column : std::as_const(columns))
        if (!kept.contains(column) && !ownValues.contains(column))
            EXPECT_TRUE(after.value(column).isNull()) << column.toStdString() << " " << after.value(column).toString().toStdString();
}

// More changed messages than one save takes: each gets one new revision and
// its predecessor is closed, whichever save it fell in.
// Every eleventh message, or every one: more changes than a batch of the full
// pass are applied a batch at a time, all of them.
class AllMailManyChangesTest : public AllMailChangesOnlyTest, public testing::WithParamInterface<int>
{
};

TEST_P(AllMailManyChangesTest, ManyChangedFlagsEachOpenOneNewRevision)
{
    ASSERT_TRUE(startServer({{"generate", 1200}}));
    ASSERT_TRUE(pass(0).success);
    const qint64 unstarred = count(QStringLiteral("DocRev"), QStringLiteral("latest = 1 and starred = 0"));
    QList<qint64> flagged;
    const QJsonArray messages = serverMessages();
    for (qsizetype position = 0; position < 1200; position += GetParam()) {
        flagged.append(messages.at(position).toObject().value(QStringLiteral("uid")).toInteger());
        m_server.control({{"op", "flag"}, {"uid", flagged.last()}, {"add", QJsonArray{"\\Flagged"}}});
    }

    const Pass second = pass(1);
    ASSERT_TRUE(second.success);
    EXPECT_FALSE(second.full);
    const qint64 changed = unstarred - count(QStringLiteral("DocRev"), QStringLiteral("latest = 1 and starred = 0"));
    EXPECT_GT(changed, 2 * TDWMessageRevisions::FlagChangesPerSave);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0 and obsoletedDate != nil")), changed);
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 1")), 1200);
    const auto moc = m_engine->masterStore().newMoc();
    for (const qint64 uid : std::as_const(flagged)) {
        const TDWDoc::Ptr doc = docWithUid(*moc, uid);
        ASSERT_TRUE(doc) << uid;
        const QList<TDWDocRev::Ptr> revisions = revisionsOf(doc);
        ASSERT_FALSE(revisions.isEmpty()) << uid;
        EXPECT_TRUE(revisions.last()->latest()) << uid;
        EXPECT_TRUE(revisions.last()->starred()) << uid;
    }
    EXPECT_EQ(keptModSeq(), QString::number(serverModSeq()));
}

INSTANTIATE_TEST_SUITE_P(Changes, AllMailManyChangesTest, testing::Values(11, 1),
                         [](const testing::TestParamInfo<int> &info) { return info.param == 1 ? "MoreThanABatch" : "FewerThanABatch"; });

// A message gone between passes (no CONDSTORE answer tells of it): the pass
// compares every message and marks it deleted, also when a new arrival keeps
// the count as it was.
class AllMailDeletionTest : public AllMailChangesOnlyTest, public testing::WithParamInterface<bool>
{
};

TEST_P(AllMailDeletionTest, AMessageDeletedBetweenPassesIsStillSeenAsDeleted)
{
    const bool arrival = GetParam();
    ASSERT_TRUE(startServer({{"generate", 1200}}));
    ASSERT_TRUE(pass(0).success);
    const qint64 gone = uidAt(600);
    m_server.control({{"op", "expunge"}, {"uid", gone}});
    if (arrival)
        m_server.control({{"op", "add_message"}, {"raw", "From: a@example.org\r\nSubject: late\r\n\r\nx\r\n"}, {"labels", QJsonArray{"Work"}}});
    const Pass second = pass(1);
    ASSERT_TRUE(second.success);
    EXPECT_TRUE(second.full);
    // Fewer messages than stored tell it at once; with an arrival, the message
    // at the last stored number tells it.
    ASSERT_GE(second.sent.size(), 2);
    EXPECT_EQ(second.sent.at(1) == QStringLiteral("FETCH 1200 (UID)"), arrival) << second.sent.at(1).toStdString();
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 0")), arrival ? 1200 : 1199);
    const auto moc = m_engine->masterStore().newMoc();
    const TDWDoc::Ptr doc = docWithUid(*moc, gone);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->deleted());
    // The next pass rests on what this one kept again.
    const Pass third = pass(2);
    EXPECT_FALSE(third.full);
    EXPECT_EQ(third.sent, QStringList{QStringLiteral("EXAMINE %1 (CONDSTORE)").arg(AllMail)});
}

INSTANTIATE_TEST_SUITE_P(Deletions, AllMailDeletionTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) { return info.param ? "WithAnArrival" : "Alone"; });

TEST_F(AllMailChangesOnlyTest, NewMessagesPastTheStoredOnesAreFetchedInFull)
{
    ASSERT_TRUE(startServer({{"generate", 1200}}));
    ASSERT_TRUE(pass(0).success);
    m_server.control({{"op", "add_message"}, {"raw", "From: a@example.org\r\nSubject: late\r\n\r\nx\r\n"}, {"labels", QJsonArray{"Work"}}});
    const Pass second = pass(1);
    ASSERT_TRUE(second.success);
    EXPECT_FALSE(second.full);
    ASSERT_EQ(second.sent.size(), 4) << second.sent.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(second.sent.at(1), QStringLiteral("FETCH 1200 (UID)"));
    // The arrival moved HIGHESTMODSEQ; among the stored messages nothing changed.
    EXPECT_TRUE(second.sent.at(2).contains(QStringLiteral("(CHANGEDSINCE "))) << second.sent.at(2).toStdString();
    EXPECT_TRUE(second.sent.last().startsWith(QStringLiteral("FETCH 1201 (UID FLAGS INTERNALDATE X-GM-MSGID X-GM-THRID X-GM-LABELS")))
        << second.sent.last().toStdString();
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 1 and doc.deleted = 0 and title = 'late'")), 1);
    EXPECT_EQ(count(QStringLiteral("MailItem"), QStringLiteral("current = 1 and messageDoc.allMailSeq = 1201 and mailFolder.messageTag = 'Work'")), 1);
    EXPECT_EQ(count(QStringLiteral("Doc"), QStringLiteral("deleted = 1")), 0);
}

// Cases where the kept state cannot be trusted: each makes a full pass, which
// finds the flag changed after it.
struct Untrusted
{
    const char *name;
    QJsonObject change; // a control request, or none
    int days;
};

void PrintTo(const Untrusted &untrusted, std::ostream *os)
{
    *os << untrusted.name;
}

class AllMailFullPassTest : public AllMailChangesOnlyTest, public testing::WithParamInterface<Untrusted>
{
};

TEST_P(AllMailFullPassTest, WhatTheKeptStateCannotVouchForMakesAFullPass)
{
    ASSERT_TRUE(startServer({{"generate", 1200}}));
    ASSERT_TRUE(pass(0).success);
    if (!GetParam().change.isEmpty())
        m_server.control(GetParam().change);
    const qint64 flagged = uidAt(2);
    m_server.control({{"op", "flag"}, {"uid", flagged}, {"add", QJsonArray{"\\Flagged"}}});
    const Pass second = pass(GetParam().days);
    ASSERT_TRUE(second.success);
    EXPECT_TRUE(second.full);
    EXPECT_FALSE(second.sent.join(QLatin1Char('\n')).contains(QStringLiteral("CHANGEDSINCE")));
    const auto moc = m_engine->masterStore().newMoc();
    const TDWDoc::Ptr doc = docWithUid(*moc, flagged);
    ASSERT_TRUE(doc);
    const QList<TDWDocRev::Ptr> revisions = revisionsOf(doc);
    ASSERT_FALSE(revisions.isEmpty());
    EXPECT_TRUE(revisions.last()->starred());
    EXPECT_EQ(keptModSeq(), QString::number(serverModSeq()));
}

// Each makes a full pass, which finds the flag changed after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllMailFullPassTest,
    testing::Values(Untrusted{"UidValidityChanged", {{"op", "uidvalidity"}}, 1},
                    // The flag change after the loss gets a MODSEQ below the kept
                    // one: CHANGEDSINCE the kept value would not name it.
                    Untrusted{"HighestModSeqWentBack", {{"op", "lose_modseqs"}, {"value", 3}}, 1},
                    Untrusted{"AWeekSinceTheLastFullPass", {}, 8},
                    Untrusted{"ALabelGoneFromTheFolderList", {{"op", "hide"}, {"folders", QJsonArray{"Entw&APw-rfe"}}}, 1}),
    [](const testing::TestParamInfo<Untrusted> &info) { return std::string(info.param.name); });

TEST_F(AllMailChangesOnlyTest, AServerWithoutCondstoreIsComparedInFullAsBefore)
{
    ASSERT_TRUE(startServer({{"generate", 1200}}, {{"condstore", false}}));
    const Pass first = pass(0);
    ASSERT_TRUE(first.success);
    ASSERT_FALSE(first.sent.isEmpty());
    EXPECT_EQ(first.sent.first(), QStringLiteral("EXAMINE %1").arg(AllMail));
    const qint64 flagged = uidAt(2);
    m_server.control({{"op", "flag"}, {"uid", flagged}, {"add", QJsonArray{"\\Flagged"}}});
    const Pass second = pass(1);
    ASSERT_TRUE(second.success);
    const QString sent = second.sent.join(QLatin1Char('\n'));
    EXPECT_EQ(second.sent.first(), QStringLiteral("EXAMINE %1").arg(AllMail));
    EXPECT_TRUE(sent.contains(QStringLiteral("FETCH 1:1000 (UID FLAGS X-GM-MSGID X-GM-LABELS)"))) << sent.toStdString();
    EXPECT_FALSE(sent.contains(QStringLiteral("MODSEQ")));
    EXPECT_EQ(count(QStringLiteral("DocRev"), QStringLiteral("latest = 0")), 1);
    EXPECT_EQ(keptModSeq(), QStringLiteral("0"));
}

} // namespace
