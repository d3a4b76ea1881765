// A label's messages restored into an account on Dovecot, the standard IMAP
// peer: appended to INBOX with their internal dates and flags, once; the
// labels, which such a server has no place for, are left out without failing
// a message.
#include "RestoreFixture.h"

#include "ImapPeer.h"

#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWMailFolder.h"
#include "dataobjects/TDWMailItem.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "platform/imap/TDWImapFlags.h"
#include "restore/TDWGmailRestoreOperation.h"
#include "restore/TDWGmailRestoreProgress.h"

#include <QTest>
#include <QTimeZone>
#include <QUuid>

namespace {

class TDWGmailRestoreDovecotTest : public RestoreFixture
{
protected:
    // A message of the label "Work", backed up with its flags and the date it arrived.
    TDWManagedObjectID addLabelledMessage(const QString &messageId, int flags, const QDateTime &arrived)
    {
        // The pre-increment numbers messages from 1, so each one gets a distinct body and the
        // title "Message 1", "Message 2" and so on.
        QByteArray message = serverMessage(++m_messages);
        // The Message-ID goes in as the first header line; inbox() keys the server's rows by this
        // header, and the test reads each message back by it.
        message.prepend("Message-ID: <" + messageId.toUtf8() + ">\r\n");
        // The last id addItem returns is taken as the message's revision; the dynamic_pointer_cast
        // below gives null if that object is not a TDWDocRev.
        const TDWManagedObjectID id = addItem(Mail, QStringLiteral("message"), QStringLiteral("Message %1").arg(m_messages),
                                              QStringLiteral("emlx"), {{messageFile(message)}})
                                          .last();
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(m_stack.moc->existingObjectWithID(id, nullptr));
        // The flags and internal date set here are what the test later expects to find on the
        // server, as IMAP flags and as the received date.
        revision->setMessageFlags(flags);
        revision->setInternalDate(arrived);
        // The mail item ties the revision's document to the "Work" label folder and marks the link
        // current, which makes the message one of the label's messages.
        const TDWMailItem::Ptr link = TDWMailItem::newWithMoc(*m_stack.moc, m_stack.store(Alice, Mail));
        link->setMailFolder(work());
        link->setMessageDoc(revision->doc());
        link->setCurrent(true);
        link->setFirstSeenDate(revisionDate(0));
        // Saving makes the folder, the item and the revision's changes visible to the restore,
        // which runs through the engine. EXPECT rather than ASSERT, because this helper returns a
        // value.
        EXPECT_TRUE(m_stack.moc->save(nullptr));
        return id;
    }

    // Created on first use and kept in m_work, so every message added by one test shares a single
    // label folder. Its type is LabelFolderType, the kind the DovecotTest expects to be left out
    // on a server with no labels.
    TDWMailFolder::Ptr work()
    {
        if (!m_work) {
            m_work = TDWMailFolder::newWithMoc(*m_stack.moc, m_stack.store(Alice, Mail));
            m_work->setAccountUsername(Alice);
            m_work->setFolderPath(QStringLiteral("Work"));
            m_work->setEncodedFolderPath(QStringLiteral("Work"));
            m_work->setMessageTag(QStringLiteral("Work"));
            m_work->setFolderType(TDWMailFolder::LabelFolderType);
            m_work->setCurrent(true);
            m_work->setFirstSeenDate(revisionDate(0));
        }
        return m_work;
    }

    // Runs one restore of the given revisions from Alice's backup into the IMAP peer's account,
    // and blocks until it ends.
    std::shared_ptr<TDWGmailRestoreProgress> restore(const QList<TDWManagedObjectID> &ids)
    {
        TDWGmailRestoreRequest request;
        request.docRevIds = ids;
        request.sourceUsername = Alice;
        request.accountName = ImapPeer::instance().user();
        const auto operation = std::make_shared<TDWGmailRestoreOperation>(*m_stack.engine, request, ImapPeer::instance().session());
        TDWOperationQueue queue;
        queue.addOperation(operation);
        const auto progress = operation->progress();
        // The wait needs both conditions: the operation must be finished and its progress must
        // have left InProgress. It gives up after 60000 ms, which is 60 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return operation->isFinished() && progress->state() != TDWRecoveryProgress::State::InProgress; }, 60000));
        // Any end other than FinishedWithSummary prints the progress text, so a failure message on
        // the server side shows up in the test log.
        EXPECT_EQ(progress->state(), TDWRecoveryProgress::State::FinishedWithSummary) << progress->text().toStdString();
        return progress;
    }

    // INBOX on the server, by Message-ID.
    static QMap<QString, QMap<QString, QString>> inbox()
    {
        QMap<QString, QMap<QString, QString>> byId;
        for (const auto &row : ImapPeer::instance().fetch(QStringLiteral("hdr.message-id flags date.received.unixtime"), QStringLiteral("INBOX"))) {
            QMap<QString, QString> &seen = byId[row.value(QStringLiteral("hdr.message-id")).trimmed()];
            seen = row;
            seen[QStringLiteral("copies")] = QString::number(seen.value(QStringLiteral("copies")).toInt() + 1);
        }
        return byId;
    }

    // Counts the messages added so far and numbers the next one.
    int m_messages = 0;
    TDWMailFolder::Ptr m_work;
};

TEST_F(TDWGmailRestoreDovecotTest, ALabelsMessagesArriveOnceWithDatesAndFlags)
{
    ASSERT_TRUE(ImapPeer::instance().isRunning());
    // The UUID makes every Message-ID unique to this run, so messages left in INBOX by earlier
    // runs on the same server never match the ones checked here.
    const QString run = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const struct
    {
        QString messageId;
        int flags;
        // The IMAP flag names expected back, sorted and joined by single spaces; empty for the
        // unread message, which has no flags.
        QString flagsSeen;
        QDateTime arrived;
    } messages[] = {
        {QStringLiteral("seen.%1@example.org").arg(run), TDWImapMessageFlagSeen, QStringLiteral("\\Seen"),
         QDateTime(QDate(2019, 4, 1), QTime(8, 30, 0), QTimeZone::utc())},
        {QStringLiteral("starred.%1@example.org").arg(run), TDWImapMessageFlagSeen | TDWImapMessageFlagFlagged | TDWImapMessageFlagAnswered,
         QStringLiteral("\\Answered \\Flagged \\Seen"), QDateTime(QDate(2020, 12, 31), QTime(23, 59, 59), QTimeZone::utc())},
        {QStringLiteral("unread.%1@example.org").arg(run), 0, QString(), QDateTime(QDate(2023, 10, 2), QTime(10, 3, 0), QTimeZone(7200))},
    };
    QList<TDWManagedObjectID> ids;
    for (const auto &m : messages)
        ids << addLabelledMessage(m.messageId, m.flags, m.arrived);

    // A snapshot taken before the restore, so the growth check below does not depend on what INBOX
    // already held.
    const auto before = inbox();
    auto progress = restore(ids);
    // Added with their labels left out: a server without Gmail's labels fails no message for them.
    EXPECT_EQ(progress->added(), 3);
    EXPECT_EQ(progress->failed(), 0);
    auto after = inbox();
    // Exactly three new keys: each of the three unique Message-IDs adds one entry.
    EXPECT_EQ(after.size(), before.size() + 3);
    for (const auto &m : messages) {
        SCOPED_TRACE(m.messageId.toStdString());
        const auto seen = after.value(QLatin1Char('<') + m.messageId + QLatin1Char('>'));
        EXPECT_EQ(seen.value(QStringLiteral("copies")), QStringLiteral("1"));
        QStringList flags = seen.value(QStringLiteral("flags")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The server can add \Recent to new messages on its own. It is dropped, and the rest are
        // sorted, so the comparison ignores both that flag and the order.
        flags.removeAll(QStringLiteral("\\Recent"));
        flags.sort();
        EXPECT_EQ(flags.join(QLatin1Char(' ')), m.flagsSeen);
        // Comparing epoch seconds makes the zone of the stored date irrelevant. Only the instant
        // it names must match.
        EXPECT_EQ(seen.value(QStringLiteral("date.received.unixtime")).toLongLong(), m.arrived.toSecsSinceEpoch());
    }

    // A second run finds them all and adds nothing.
    progress = restore(ids);
    // The restore finds each Message-ID already on the server and counts it as already there
    // instead of appending it.
    EXPECT_EQ(progress->added(), 0);
    EXPECT_EQ(progress->alreadyThere(), 3);
    EXPECT_EQ(progress->failed(), 0);
    // The whole map must be unchanged, flags and dates included, not just its size.
    EXPECT_EQ(inbox(), after);
}

} // namespace
