// Restores in mailbox mode: the mailbox folders, their information files and
// the message files at their digit paths, read back by Python.
#include "MessageFileChecker.h"
#include "PinnedZoneAndLocale.h"
#include "RestoreFixture.h"

#include "TestSupport.h"
#include "WriteGate.h"

#include "browser/TDWTreeNode.h"
#include "mail/TDWMailUtils.h"
#include "restore/TDWMailboxRestore.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "common/TDWFileMgr.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using State = TDWRecoveryProgress::State;

// Python's plistlib on an Info.plist: its "MailboxName", or what went wrong.
QString mailboxNameByPython(const QString &infoPlist)
{
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("import plistlib,sys; print(plistlib.load(open(sys.argv[1],'rb'), "
                                                                                  "fmt=plistlib.FMT_XML)['MailboxName'], end='')"),
                                             infoPlist});
    if (!python.waitForFinished(30000))
        return QStringLiteral("python3 did not finish");
    return QString::fromUtf8(python.exitCode() == 0 ? python.readAllStandardOutput() : python.readAllStandardError());
}

using MailboxRestore = RestoreFixture;

TEST_F(MailboxRestore, LaysOutMailboxesAndNumbersMessagesAcrossTheRequest)
{
    const PinnedZoneAndLocale pinned("UTC", "en_US");
    const QString rootUUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(TDWMailUtils::createMailboxDirectoryAtPath(m_dest, rootUUID));
    const QString label = QStringLiteral("Work Projects");
    const QString mailbox = TDWMailUtils::mailboxFolderName(label);
    QList<TDWQueuedRecovery> items = {queued(addGrouping(Mail, QStringLiteral("imapfolder"), label))};
    // 1,000 messages of the label and one outside it; one more message whose
    // revision was never backed up.
    constexpr int Messages = 1001;
    for (int n = 1; n <= Messages; ++n) {
        const TDWManagedObjectID message =
            addItem(Mail, QStringLiteral("message"), QStringLiteral("Message %1").arg(n), QStringLiteral("emlx"), {{messageFile(serverMessage(n))}}).last();
        items << queued(message, n == Messages ? QString() : mailbox);
    }
    items << queued(addItem(Mail, QStringLiteral("message"), QStringLiteral("lost"), QStringLiteral("emlx"), {{"", TDWDocRev::DownloadFailed, false}})
                        .last(),
                    mailbox);

    const Outcome outcome = run(items, m_dest, true, {}, true, rootUUID);
    EXPECT_EQ(outcome.state, State::FinishedNotBackedUp);
    EXPECT_EQ(outcome.text, QStringLiteral("Restored 1,001 of 1,002 messages.  The other was not backed up."));
    EXPECT_EQ(outcome.numSteps, Messages + 1);
    EXPECT_EQ(outcome.numDirsRecovered, 1);
    // Finished only after the last step: no report before it said so.
    EXPECT_EQ(outcome.states.indexOf(State::FinishedNotBackedUp), outcome.states.size() - 1);

    EXPECT_EQ(mailboxNameByPython(m_dest + QStringLiteral("/Info.plist")), QFileInfo(m_dest).completeBaseName());
    EXPECT_EQ(mailboxNameByPython(m_dest + QLatin1Char('/') + mailbox + QStringLiteral("/Info.plist")), label);
    const QStringList uuids = QDir(m_dest + QLatin1Char('/') + mailbox).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(uuids.size(), 1);
    const QString uuid = uuids.first();
    EXPECT_FALSE(QUuid::fromString(uuid).isNull());
    EXPECT_EQ(uuid, uuid.toUpper());

    const QString inMailbox = m_dest + QLatin1Char('/') + mailbox + QLatin1Char('/') + uuid + QStringLiteral("/Data/");
    EXPECT_TRUE(QFileInfo::exists(inMailbox + QStringLiteral("0/Messages/999.emlx")));
    EXPECT_TRUE(QFileInfo::exists(inMailbox + QStringLiteral("1/Messages/1000.emlx")));
    EXPECT_FALSE(QFileInfo::exists(inMailbox + QStringLiteral("0/Messages/1000.emlx")));
    // The message outside the label goes to the root mailbox, numbered on.
    const QString outside = m_dest + QLatin1Char('/') + rootUUID + QStringLiteral("/Data/1/Messages/1001.emlx");
    EXPECT_EQ(contentsOf(outside), messageFile(serverMessage(Messages)));
    for (const int n : {1, 999, 1000}) {
        const QString path = inMailbox + TDWMailUtils::mailboxMessagePath(QString(), n);
        EXPECT_EQ(contentsOf(path), messageFile(serverMessage(n))) << n;
        EXPECT_EQ(mailtest::messageFileVerdict(path, serverMessage(n), 0), QString()) << n;
    }
}

TEST_F(MailboxRestore, ALabelNamedWithOtherCharactersHoldsItsMessages)
{
    // The browser names the prefix with the same function the restore uses.
    const QString label = QStringLiteral("Clients/Acme: 2024 ✓");
    const QString mailbox = TDWMailUtils::mailboxFolderName(label);
    const QList<TDWQueuedRecovery> items = {
        queued(addGrouping(Mail, QStringLiteral("imapfolder"), label)),
        queued(addItem(Mail, QStringLiteral("message"), QStringLiteral("m"), QStringLiteral("emlx"), {{messageFile(serverMessage(1))}}).last(), mailbox)};
    const Outcome outcome = run(items, m_dest, true, {}, true, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(outcome.state, State::Finished) << outcome.text.toStdString();
    const QStringList entries = entriesUnder(m_dest + QLatin1Char('/') + mailbox);
    EXPECT_EQ(entries.filter(QStringLiteral("/Data/0/Messages/1.emlx")).size(), 1) << entries.join(QLatin1Char('\n')).toStdString();
}

// A mail entry of the source tree, restored through the browser's request:
// its messages are looked up by the request on the restore queue.
class EntryMailboxRestore : public MailboxRestore
{
protected:
    void SetUp() override
    {
        MailboxRestore::SetUp();
        for (int n = 1; n <= 3; ++n)
            addItem(Mail, QStringLiteral("message"), QStringLiteral("Message %1").arg(n), QStringLiteral("emlx"), {{messageFile(serverMessage(n))}});
        // Not of the entry.
        addItem(Mail, QStringLiteral("draft"), QStringLiteral("Draft"), QStringLiteral("emlx"), {{messageFile(serverMessage(9))}});
        m_entry.nodeTitle = QStringLiteral("Work/Projects");
        m_entry.isLeaf = true;
        m_entry.service = Mail;
        m_entry.predicate = TDWPredicate::parse(QStringLiteral("doc.docType = %@"), {QStringLiteral("message")});
        m_entry.store = m_stack.store(Alice, Mail);
    }

    // The request for the entry at `path`, run to its end.
    Outcome restoreEntry(const QString &path, bool replace, TDWMailboxFormat format = TDWMailboxFormat::MailboxFolder,
                         const std::function<void(TDWRecoveryUserOperation &, const TDWRecoveryProgress &)> &onReport = {})
    {
        TDWError error;
        const auto request = TDWMailboxRestore::request(*m_stack.engine, m_entry, Alice, {}, path, replace, &error, format);
        EXPECT_TRUE(request) << error.description().toStdString();
        return request ? run(request, onReport) : Outcome();
    }

    // Many more messages than are written at once, for the staged writes.
    void addMessages(int count)
    {
        for (int n = 4; n <= count; ++n)
            addItem(Mail, QStringLiteral("message"), QStringLiteral("Message %1").arg(n), QStringLiteral("emlx"), {{messageFile(serverMessage(n))}});
    }

    static constexpr TDWMailboxFormat Formats[] = {TDWMailboxFormat::MailboxFolder, TDWMailboxFormat::Maildir, TDWMailboxFormat::Mbox};

    QStringList messageFilesIn(const QString &mailbox) const
    {
        return entriesUnder(mailbox).filter(QRegularExpression(QStringLiteral("/Messages/\\d+\\.emlx$")));
    }

    TDWTreeNode m_entry;
};

TEST_F(EntryMailboxRestore, HoldsTheMessagesTheEntryLists)
{
    const QString mailbox = m_dest + QStringLiteral("/Work.mbox");
    const Outcome outcome = restoreEntry(mailbox, false);
    EXPECT_EQ(outcome.state, State::Finished) << outcome.text.toStdString();
    const QStringList files = messageFilesIn(mailbox);
    ASSERT_EQ(files.size(), 3) << entriesUnder(mailbox).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(mailboxNameByPython(mailbox + QStringLiteral("/Info.plist")), QStringLiteral("Work"));
    QStringList verdicts;
    for (int n = 1; n <= 3; ++n) {
        const QString path = mailbox + QLatin1Char('/') + files.filter(QStringLiteral("/%1.emlx").arg(n)).value(0);
        // Fetch order is the store's: each file holds one of the three messages.
        QString verdict = QStringLiteral("no match");
        for (int m = 1; m <= 3 && !verdict.isEmpty(); ++m)
            if (contentsOf(path) == messageFile(serverMessage(m)))
                verdict = mailtest::messageFileVerdict(path, serverMessage(m), 0);
        verdicts << verdict;
    }
    EXPECT_EQ(verdicts, QStringList({QString(), QString(), QString()}));
    // Nothing is left beside the mailbox.
    EXPECT_EQ(QDir(m_dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Work.mbox")});
}

// A mailbox restored to a new path, or to the empty folder a drop reserved,
// takes it only whole: a failed restore leaves no mailbox short of messages.
TEST_F(EntryMailboxRestore, AFailedRestoreLeavesNoPartOfTheMailbox)
{
    addItem(Mail, QStringLiteral("message"), QStringLiteral("gone"), QStringLiteral("emlx"), {{"", TDWDocRev::BackedUp, false}});
    for (const bool reserved : {false, true}) {
        SCOPED_TRACE(reserved ? "reserved by a drop" : "new path");
        const QString mailbox = m_dest + QStringLiteral("/Work.mbox");
        if (reserved) {
            ASSERT_TRUE(QDir().mkdir(mailbox));
        }
        const Outcome outcome = restoreEntry(mailbox, false);
        EXPECT_EQ(outcome.state, State::Failed) << outcome.text.toStdString();
        EXPECT_EQ(entriesUnder(m_dest), QStringList());
    }
}

TEST_F(EntryMailboxRestore, ReplacesWhatIsThereOnlyWhenTheRestoreSucceeds)
{
    const QString mailbox = m_dest + QStringLiteral("/Work.mbox");
    auto putOldMailbox = [&] {
        QDir(mailbox).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(mailbox));
        QFile old(mailbox + QStringLiteral("/keep.txt"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the user's own");
    };

    // A message whose backed-up file is gone fails the restore: the old folder stays.
    putOldMailbox();
    addItem(Mail, QStringLiteral("message"), QStringLiteral("gone"), QStringLiteral("emlx"), {{"", TDWDocRev::BackedUp, false}});
    Outcome outcome = restoreEntry(mailbox, true);
    EXPECT_EQ(outcome.state, State::Failed) << outcome.text.toStdString();
    EXPECT_EQ(entriesUnder(mailbox), QStringList{QStringLiteral("keep.txt")});
    EXPECT_EQ(contentsOf(mailbox + QStringLiteral("/keep.txt")), QByteArray("the user's own"));
    EXPECT_EQ(QDir(m_dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Work.mbox")});

    // A cancelled one leaves it too.
    m_entry.predicate = TDWPredicate::parse(QStringLiteral("doc.docType = %@"), {QStringLiteral("message")});
    TDWError error;
    auto request = TDWMailboxRestore::request(*m_stack.engine, m_entry, Alice, {}, mailbox, true, &error);
    ASSERT_TRUE(request);
    request->cancel();
    outcome = run(request);
    EXPECT_EQ(outcome.state, State::Cancelled) << outcome.text.toStdString();
    EXPECT_EQ(entriesUnder(mailbox), QStringList{QStringLiteral("keep.txt")});
    // Its staging goes with it.
    request.reset();
    EXPECT_EQ(QDir(m_dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Work.mbox")});

    // One that succeeds replaces it, with nothing left beside it.
    m_entry.predicate = TDWPredicate::parse(QStringLiteral("doc.docType = %@ AND title != %@"), {QStringLiteral("message"), QStringLiteral("gone")});
    outcome = restoreEntry(mailbox, true);
    EXPECT_EQ(outcome.state, State::Finished) << outcome.text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(mailbox + QStringLiteral("/keep.txt")));
    EXPECT_EQ(messageFilesIn(mailbox).size(), 3);
    EXPECT_EQ(QDir(m_dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Work.mbox")});
}

// In every format the messages are written a few at a time into the staging
// folder: one whose backed-up file is gone or unreadable, among many, fails the
// restore, and nothing of it reaches the path or stays beside it.
TEST_F(EntryMailboxRestore, AMessageThatCannotBeReadAmongManyFailsTheRestoreInEveryFormat)
{
    addMessages(40);
    addItem(Mail, QStringLiteral("message"), QStringLiteral("Message 41"), QStringLiteral("emlx"), {{"not a message file"}});
    addMessages(80);
    addItem(Mail, QStringLiteral("message"), QStringLiteral("gone"), QStringLiteral("emlx"), {{"", TDWDocRev::BackedUp, false}});
    for (const TDWMailboxFormat format : Formats) {
        for (const bool missing : {true, false}) {
            // A mailbox folder copies the file as it is, unread.
            if (format == TDWMailboxFormat::MailboxFolder && !missing)
                continue;
            SCOPED_TRACE(int(format));
            SCOPED_TRACE(missing ? "file gone" : "file unreadable");
            m_entry.predicate = TDWPredicate::parse(QStringLiteral("doc.docType = %@ AND title != %@"),
                                                    {QStringLiteral("message"), missing ? QStringLiteral("Message 41") : QStringLiteral("gone")});
            const Outcome outcome = restoreEntry(m_dest + QStringLiteral("/Work.mbox"), false, format);
            EXPECT_EQ(outcome.state, State::Failed) << outcome.text.toStdString();
            EXPECT_EQ(entriesUnder(m_dest), QStringList());
        }
    }
}

// More messages than are planned at once: the copies of each batch start
// while the next is planned. The bar climbs from the first copy to the whole,
// the closing counts are the plan's, and a message whose file is gone, planned
// after many were copied, still fails the restore with nothing of it left.
TEST_F(EntryMailboxRestore, MessagesBeyondOnePlanningBatchCountToTheirTotal)
{
    addMessages(560);
    for (int i = 0; i < 2; ++i)
        addItem(Mail, QStringLiteral("message"), QStringLiteral("lost %1").arg(i), QStringLiteral("emlx"), {{"", TDWDocRev::DownloadFailed, false}});
    const QString mailbox = m_dest + QStringLiteral("/Work.mbox");
    Outcome outcome = restoreEntry(mailbox, false);
    EXPECT_EQ(outcome.state, State::FinishedNotBackedUp) << outcome.text.toStdString();
    EXPECT_EQ(outcome.text, QStringLiteral("Restored 560 of 562 messages.  The others were not backed up."));
    EXPECT_EQ(messageFilesIn(mailbox).size(), 560);
    std::optional<double> last;
    for (const std::optional<double> &bar : std::as_const(outcome.bars)) {
        if (!bar) {
            EXPECT_FALSE(last) << "indeterminate again after the first copy";
            continue;
        }
        if (last) {
            EXPECT_GE(*bar, *last);
        }
        last = bar;
    }
    EXPECT_DOUBLE_EQ(last.value_or(0.0), 1.0);

    ASSERT_TRUE(QDir(mailbox).removeRecursively());
    addItem(Mail, QStringLiteral("message"), QStringLiteral("gone"), QStringLiteral("emlx"), {{"", TDWDocRev::BackedUp, false}});
    outcome = restoreEntry(mailbox, false);
    EXPECT_EQ(outcome.state, State::Failed) << outcome.text.toStdString();
    EXPECT_EQ(entriesUnder(m_dest), QStringList());
}

// A cancel while the messages are written a few at a time stops the restore:
// nothing reaches the path, and the staging folder goes. The writes are held
// at the gate until the cancel is in, so the restore cannot have ended before it.
TEST_F(EntryMailboxRestore, ACancelWhileWritingLeavesNothing)
{
    addMessages(300);
    for (const TDWMailboxFormat format : {TDWMailboxFormat::MailboxFolder, TDWMailboxFormat::Maildir}) {
        SCOPED_TRACE(int(format));
        bool cancelled = false;
        WriteGate gate;
        const Outcome outcome = restoreEntry(m_dest + QStringLiteral("/Work.mbox"), false, format,
                                             [&](TDWRecoveryUserOperation &request, const TDWRecoveryProgress &) {
                                                 if (cancelled)
                                                     return;
                                                 cancelled = true;
                                                 EXPECT_TRUE(tdwtest::waitUntil([] { return WriteGate::held() > 0; }))
                                                     << "the messages no longer pass the write gate; this test must follow them";
                                                 request.cancel();
                                                 gate.open();
                                             });
        ASSERT_TRUE(cancelled);
        EXPECT_EQ(outcome.state, State::Cancelled) << outcome.text.toStdString();
        EXPECT_EQ(entriesUnder(m_dest), QStringList());
    }
}

// A disk that fills while the messages are written fails the restore cleanly:
// nothing is placed and nothing is left beside the path.
TEST_F(EntryMailboxRestore, AFullDiskFailsTheRestoreWithNothingPlaced)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the small file system needs root";
    addMessages(300); // some 57 KB as an mbox, far more as files
    for (const TDWMailboxFormat format : Formats) {
        SCOPED_TRACE(int(format));
        const QString small = tdwtest::freshDir(QStringLiteral("small"));
        if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=16k") != 0)
            GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
        const auto unmount = qScopeGuard([&small] { ::umount2(QFile::encodeName(small).constData(), MNT_DETACH); });
        const Outcome outcome = restoreEntry(small + QStringLiteral("/Work.mbox"), false, format);
        EXPECT_EQ(outcome.state, State::Failed) << outcome.text.toStdString();
        EXPECT_EQ(entriesUnder(small), QStringList());
    }
}

TEST_F(EntryMailboxRestore, RefusesTheBackupFolderAndTheFoldersAroundIt)
{
    const QString backups = TDWFileMgr::backedUpItemsPath();
    for (const QString &path : {backups, QFileInfo(backups).path(), backups + QStringLiteral("/Work.mbox")}) {
        for (const bool replace : {true, false}) {
            TDWError error;
            EXPECT_FALSE(TDWMailboxRestore::request(*m_stack.engine, m_entry, Alice, {}, path, replace, &error)) << path.toStdString();
            EXPECT_FALSE(error.isNull());
        }
    }
    EXPECT_FALSE(QFileInfo::exists(backups + QStringLiteral("/Work.mbox")));
    EXPECT_EQ(QDir(QFileInfo(backups).path()).entryList(QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot).filter(QStringLiteral("tidewell-restore")),
              QStringList());
}

} // namespace
