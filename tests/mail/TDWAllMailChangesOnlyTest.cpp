// The warm pass over All Mail on a server that keeps modification sequences:
// what it asks the fake Gmail server for (nothing more than that), what it
// stores, and when it compares every message instead.
#include "MailSyncFixture.h"

#include "platform/foundation/TDWWireTrace.h"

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
