// Whole-account exports without a window: the builders the service table
// names (made through the program's start-up registration) lay out the tree
// as it stood at a date, and the copies arrive through the safe writer.
#include "RestoreFixture.h"

#include "TestSupport.h"

#include "app/TDWRegisterClasses.h"
#include "common/TDWEngineContext.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWMailFolder.h"
#include "platform/predicate/TDWPredicate.h"
#include "restore/TDWAccountExport.h"
#include "restore/TDWMailboxFormat.h"
#include "restore/TDWMailRestoreQueueOperation.h"

#include <QDir>
#include <QFileInfo>

namespace {

class AccountExport : public RestoreFixture
{
protected:
    void SetUp() override
    {
        RestoreFixture::SetUp();
        TDWRegisterClasses(*m_stack.engine);
    }

    TDWAccountExport::Result exportDocs(const QDateTime &snapshotDate, const QStringList &services = {Docs})
    {
        TDWAccountExport run(*m_stack.engine, Alice, snapshotDate, m_dest, services);
        return run.run();
    }
};

using Result = TDWAccountExport::Result;

TEST_F(AccountExport, LaysOutTheDriveTreeAsItStoodAtTheDate)
{
    const TDWManagedObjectID projects = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Projects"));
    const TDWManagedObjectID garden = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Garden"));
    link(garden, projects, revisionDate(0));
    link(addFile(QStringLiteral("plan"), "plan"), garden, revisionDate(0));
    // The lease lay under Projects until the second revision date, at the top since.
    const TDWManagedObjectID lease = addFile(QStringLiteral("Lease"), "lease");
    link(lease, projects, revisionDate(0), revisionDate(1));
    addFile(QStringLiteral("Budget"), "B", QStringLiteral("xls"));
    addFile(QStringLiteral("budget"), "b", QStringLiteral("xls"));
    addItem(Docs, QStringLiteral("file"), QStringLiteral("Notes"), {}, {{"n1"}});
    addItem(Docs, QStringLiteral("file"), QStringLiteral("Notes"), {}, {{"n2"}});
    // The newest revision failed to download: the older backed-up one goes out.
    addItem(Docs, QStringLiteral("file"), QStringLiteral("Report"), QStringLiteral("pdf"),
            {{"old report"}, {{}, TDWDocRev::DownloadFailed, false}});
    addItem(Docs, QStringLiteral("file"), QStringLiteral("Never"), QStringLiteral("txt"), {{{}, TDWDocRev::DownloadFailed, false}});
    addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Empty"));

    const QStringList common = {QStringLiteral("Empty"), QStringLiteral("Notes"), QStringLiteral("Notes-1"), QStringLiteral("Projects"),
                                QStringLiteral("Projects/Garden"), QStringLiteral("Projects/Garden/plan.txt"), QStringLiteral("Report.pdf")};
    const struct
    {
        QDateTime date;
        QString lease;
    } cases[] = {{revisionDate(0).addSecs(1), QStringLiteral("Projects/Lease.txt")}, {{}, QStringLiteral("Lease.txt")}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        QDir(m_dest).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_dest));
        ASSERT_EQ(exportDocs(c.date), Result::Succeeded);
        QStringList expected = common;
        expected << c.lease;
        QStringList entries = entriesUnder(m_dest);
        // Budget and budget clash case aside: one of them is numbered, which
        // one depends on the store's order of equal titles.
        QStringList budgets;
        for (const QString &entry : std::as_const(entries)) {
            if (entry.startsWith(QLatin1String("budget"), Qt::CaseInsensitive)) {
                budgets << entry.toLower();
                EXPECT_EQ(contentsOf(m_dest + QLatin1Char('/') + entry), QByteArray(entry.startsWith(QLatin1Char('B')) ? "B" : "b"));
            }
        }
        entries.removeIf([](const QString &entry) { return entry.startsWith(QLatin1String("budget"), Qt::CaseInsensitive); });
        expected.sort();
        EXPECT_EQ(entries, expected);
        budgets.sort();
        EXPECT_EQ(budgets, QStringList({QStringLiteral("budget-1.xls"), QStringLiteral("budget.xls")}));
        EXPECT_EQ(contentsOf(m_dest + QStringLiteral("/Report.pdf")), QByteArray("old report"));
        EXPECT_EQ(contentsOf(m_dest + QLatin1Char('/') + c.lease), QByteArray("lease"));
        // Locked in the backup, writable in the export.
        EXPECT_TRUE(QFileInfo(m_dest + QStringLiteral("/Projects/Garden/plan.txt")).isWritable());
    }
}

TEST_F(AccountExport, ACycleOfParentLinksIsEnteredOnce)
{
    const TDWManagedObjectID top = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("Top"));
    const TDWManagedObjectID a = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("A"));
    const TDWManagedObjectID b = addGrouping(Docs, QStringLiteral("folder"), QStringLiteral("B"));
    link(a, top, revisionDate(0));
    link(b, a, revisionDate(0));
    link(a, b, revisionDate(0));
    link(addFile(QStringLiteral("inside"), "x"), b, revisionDate(0));
    ASSERT_EQ(exportDocs({}), Result::Succeeded);
    EXPECT_EQ(entriesUnder(m_dest), QStringList({QStringLiteral("Top"), QStringLiteral("Top/A"), QStringLiteral("Top/A/B"),
                                                 QStringLiteral("Top/A/B/inside.txt")}));
}

TEST_F(AccountExport, AFileOutsideTheItemsFolderFailsTheExport)
{
    const QString outside = tdwtest::freshDir(QStringLiteral("outside")) + QStringLiteral("/secret.txt");
    QFile secret(outside);
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    const struct
    {
        const char *name;
        QString filePath;
    } cases[] = {{"empty, the whole items folder", QString()},
                 {"escaping", QStringLiteral("../../../../../../../../..") + outside},
                 {"a folder", QStringLiteral(".")}};
    const TDWManagedObjectID file = addFile(QStringLiteral("bad"), "bad");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        setFilePath(file, c.filePath);
        QDir(m_dest).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(m_dest));
        EXPECT_EQ(exportDocs({}), Result::Failed);
        EXPECT_EQ(entriesUnder(m_dest), QStringList());
    }
}

TEST_F(AccountExport, FailuresOfBuildersEndTheExport)
{
    addFile(QStringLiteral("one"), "1");
    // Calendars that cannot be read are no empty list.
    const QString calendarStore = m_stack.store(Alice, QStringLiteral("calendar"))->path();
    ASSERT_EQ(dotest::sqlite(calendarStore, QStringLiteral("ALTER TABLE DocRev RENAME TO DocRevAway")), QString());
    EXPECT_EQ(exportDocs({}, {Docs, QStringLiteral("calendar")}), Result::Failed);
    ASSERT_EQ(dotest::sqlite(calendarStore, QStringLiteral("ALTER TABLE DocRevAway RENAME TO DocRev")), QString());
    EXPECT_EQ(exportDocs({}, {Docs, QStringLiteral("calendar")}), Result::Succeeded);
    // A service that names no builder.
    QDir(m_dest).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(m_dest));
    EXPECT_EQ(exportDocs({}, {QStringLiteral("no-such-service")}), Result::Failed);
}

TEST_F(AccountExport, ACancelledExportLeavesNothing)
{
    addFile(QStringLiteral("one"), "1");
    TDWAccountExport run(*m_stack.engine, Alice, {}, m_dest + QStringLiteral("/Exported"), {Docs});
    run.cancel();
    EXPECT_EQ(run.run(), Result::Cancelled);
    EXPECT_EQ(entriesUnder(m_dest), QStringList());
}

// A failed export leaves no part of itself at the chosen path nor beside it,
// and never replaces what is there but an empty folder.
TEST_F(AccountExport, AFailedExportLeavesNothingAtItsPath)
{
    // Copied before the one that fails, whether by title or as added.
    addFile(QStringLiteral("a good one"), "good");
    const TDWManagedObjectID bad = addFile(QStringLiteral("z bad one"), "bad");
    setFilePath(bad, QStringLiteral("no/such/file.txt"));
    // The empty folder the export window made in earlier versions.
    const QString dest = m_dest + QStringLiteral("/Exported backups");
    ASSERT_TRUE(QDir().mkdir(dest));
    TDWAccountExport run(*m_stack.engine, Alice, {}, dest, {Docs});
    EXPECT_EQ(run.run(), Result::Failed);
    EXPECT_EQ(entriesUnder(m_dest), QStringList{QStringLiteral("Exported backups")});
    ASSERT_TRUE(QDir().rmdir(dest));

    const QString taken = m_dest + QStringLiteral("/taken");
    ASSERT_TRUE(QDir().mkpath(taken + QStringLiteral("/mine")));
    purge(bad);
    TDWAccountExport over(*m_stack.engine, Alice, {}, taken, {Docs});
    EXPECT_EQ(over.run(), Result::Failed);
    EXPECT_EQ(entriesUnder(m_dest), QStringList({QStringLiteral("taken"), QStringLiteral("taken/mine")}));
}

TEST_F(AccountExport, AMailboxThatCannotBeMadeOrReadFailsTheMailExport)
{
    TDWMailRestoreQueueOperation builder(*m_stack.engine, Alice, Mail, m_dest, {});
    QList<TDWQueuedFileCopyRestore> results;
    // The messages cannot be fetched.
    EXPECT_FALSE(builder.addMailbox(m_dest + QStringLiteral("/Bad.mbox"), TDWPredicate::parse(QStringLiteral("noSuchKey = 1")), results));
    // A parent that is no folder (a read-only one stops no root user).
    const QString notAFolder = m_dest + QStringLiteral("/file");
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(builder.addMailbox(notAFolder + QStringLiteral("/Work.mbox"), TDWPredicate::truePredicate(), results));
    EXPECT_TRUE(results.isEmpty());
    // A whole mail export that cannot make its mailboxes fails, it does not pass empty.
    const TDWAccount::Ptr account = TDWAccount::byUsername(Alice, *m_stack.moc, nullptr);
    ASSERT_TRUE(account);
    account->setBackupUnlabeled(true);
    ASSERT_TRUE(m_stack.moc->save(nullptr));
    TDWAccountExport mail(*m_stack.engine, Alice, {}, notAFolder, {Mail});
    EXPECT_EQ(mail.run(), Result::Failed);
}

// A Maildir's folders are named in the server's spelling of its labels
// (modified UTF-7), the one mail servers such as Dovecot read; a label whose
// spelling the backup did not keep is spelled so as well: a name left in
// UTF-8 ("Entwürfe") or with a bare "&" is a folder Dovecot does not list.
TEST_F(AccountExport, MaildirFoldersAreNamedInTheImapSpellingOfTheirLabels)
{
    const struct
    {
        QString folderPath;
        QString encodedFolderPath; // empty: not kept
        QString folder;
    } labels[] = {{QStringLiteral("Entwürfe/R&D"), QString(), QStringLiteral(".Entw&APw-rfe.R&-D")},
                  {QStringLiteral("Reçus"), QStringLiteral("Re&AOc-us"), QStringLiteral(".Re&AOc-us")},
                  {QStringLiteral("Work"), QString(), QStringLiteral(".Work")}};
    // The fixture's account keeps its unlabeled mail too.
    QStringList expected{QStringLiteral(".Unlabeled")};
    for (const auto &label : labels) {
        const TDWMailFolder::Ptr folder = TDWMailFolder::newWithMoc(*m_stack.moc, m_stack.store(Alice, Mail));
        folder->setAccountUsername(Alice);
        folder->setFolderPath(label.folderPath);
        if (!label.encodedFolderPath.isEmpty())
            folder->setEncodedFolderPath(label.encodedFolderPath);
        folder->setFolderType(TDWMailFolder::LabelFolderType);
        folder->setBackup(true);
        folder->setCurrent(true);
        folder->setFirstSeenDate(revisionDate(0));
        expected << label.folder;
    }
    ASSERT_TRUE(m_stack.moc->save(nullptr));
    const QString maildir = m_dest + QStringLiteral("/Mail");
    TDWAccountExport run(*m_stack.engine, Alice, {}, maildir, {Mail});
    run.setMailboxFormat(TDWMailboxFormat::Maildir);
    ASSERT_EQ(run.run(), Result::Succeeded);
    QStringList folders = QDir(maildir).entryList({QStringLiteral(".*")}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    folders.sort();
    expected.sort();
    EXPECT_EQ(folders, expected);
}

// Where the newest revision of a message failed to download, its older
// backed-up one goes out; a store that cannot be read while that one is
// looked up fails the mailbox: the message is not one without a backup.
TEST_F(AccountExport, AStoreErrorFindingTheBackedUpRevisionFailsTheMailbox)
{
    const QList<TDWManagedObjectID> revisions =
        addItem(Mail, QStringLiteral("message"), QStringLiteral("A message"), QStringLiteral("emlx"), {{"older"}, {{}, TDWDocRev::DownloadFailed, false}});
    const TDWPredicate newest = TDWPredicate::parse(QStringLiteral("exportStatus = %1").arg(int(TDWDocRev::DownloadFailed)));
    TDWMailRestoreQueueOperation builder(*m_stack.engine, Alice, Mail, m_dest, {});
    QList<TDWQueuedFileCopyRestore> results;
    ASSERT_TRUE(builder.addMailbox(m_dest + QStringLiteral("/Readable.mbox"), newest, results));
    ASSERT_EQ(results.size(), 1);
    EXPECT_EQ(results.first().sourceFilePath, backedUpFile(revisions.first()));

    // The newest revision is found, the lookup of the older one fails.
    dotest::makeBackedUpRevisionsUnreadable(m_stack.store(Alice, Mail)->path());
    results.clear();
    EXPECT_FALSE(builder.addMailbox(m_dest + QStringLiteral("/Unreadable.mbox"), newest, results));
    EXPECT_TRUE(results.isEmpty());
}

} // namespace
