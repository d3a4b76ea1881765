// The demo's main job from end to end: the servers started as scripts/demo
// starts them, the application started through its own start-up in fresh
// folders, the first run adding the sample account with a sign-in in the
// (test's) browser, the backup it asks for, and Back Up Now from the status
// menu; then the files on disk, the stores and the account's status.
#include "DemoAppFixture.h"
#include "LaterMetadataModel.h"
#include "DataObjectsTestSupport.h"
#include "LegacyStoreFixture.h"
#include "MetadataStoreChecks.h"
#include "TestBrowser.h"
#include "TestSupport.h"

#include "accounts/TDWKeychainMgr.h"
#include "agent/TDWBackupScheduler.h"
#include "app/TDWDesktopNotifier.h"
#include "common/BKSNotUtils.h"
#include "common/TDWFileMgr.h"
#include "common/TDWNotifications.h"
#include "common/TDWServiceTable.h"
#include "common/TDWSettingsKeys.h"
#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWBackupIteration.h"
#include "dataobjects/TDWDoc.h"
#include "dataobjects/TDWDocRev.h"
#include "dataobjects/TDWEntityFetch.h"
#include "dataobjects/TDWMasterStore.h"
#include "dataobjects/TDWStoreMgr.h"
#include "mail/TDWMailUtils.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "prefs/TDWAccountDeleteConfirmationWindowController.h"
#include "prefs/TDWAccountPrefCellView.h"
#include "prefs/TDWAccountPrefController.h"
#include "prefs/TDWAccountTable.h"
#include "prefs/TDWAdvancedPrefsController.h"
#include "prefs/TDWRuleSheetController.h"
#include "prefs/TDWTidewellPrefsWindowController.h"
#include "restore/TDWRecoveryProgress.h"
#include "restore/TDWRecoveryUserOperation.h"
#include "services/TDWCalendarEventStore.h"
#include "status/TDWStatusMgr.h"
#include "ui/accounts/TDWAccountFlowController.h"
#include "ui/accounts/TDWAuthViewController.h"
#include "ui/common/TDWContentView.h"
#include "ui/statusmenu/TDWStatusItemMgr.h"
#include "FileDialogAnswer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <sys/stat.h>

using demotest::DemoAppFixture;
using demotest::DemoServers;
using demotest::RunTimeoutMs;
using demotest::Services;

namespace {

const QString Address = DemoServers::Address;

// A file of the backup folder as a second run must leave it.
struct FileState
{
    qint64 size = 0;
    qint64 modifiedNs = 0;
    quint64 inode = 0;
    bool operator==(const FileState &) const = default;
};

QMap<QString, FileState> filesUnder(const QString &folder)
{
    QMap<QString, FileState> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info = {};
        if (::stat(QFile::encodeName(path).constData(), &info) == 0)
            files.insert(path, {qint64(info.st_size), qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, quint64(info.st_ino)});
    }
    return files;
}

// The files of `folder` made, replaced, written or removed between the two states.
QStringList changedFiles(const QMap<QString, FileState> &before, const QMap<QString, FileState> &after, const QString &folder)
{
    QStringList changed;
    for (const QString &path : QSet<QString>(before.keyBegin(), before.keyEnd()) | QSet<QString>(after.keyBegin(), after.keyEnd()))
        if (!before.contains(path) || !after.contains(path) || !(before.value(path) == after.value(path)))
            changed << QDir(folder).relativeFilePath(path);
    return changed;
}

// Entries at or below `folder` that anyone but their owner may read, write or
// search, with their modes; links are neither followed nor counted.
QStringList notPrivateUnder(const QString &folder)
{
    QStringList found;
    const auto check = [&found](const QString &path) {
        struct stat info = {};
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & 077))
            found << QStringLiteral("%1 %2").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')).arg(path);
    };
    check(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        check(it.next());
    return found;
}

// A file of the sample's other services, relative to the backup folder: its
// whole contents, or (when `holds` names any) texts it must hold.
struct ExpectedFile
{
    QString path;
    QByteArray contents;
    QList<QByteArray> holds{};
};

// Where the folder layout puts the Drive files and exports, contact cards and
// the calendar the sample holds (the family calendar is the user's only to
// read: not backed up at the registered calendar access level).
QList<ExpectedFile> expectedServiceFiles(const QString &sampleFolder)
{
    QFile scenario(QDir(sampleFolder).filePath(QStringLiteral("google.json")));
    EXPECT_TRUE(scenario.open(QIODevice::ReadOnly));
    const QJsonObject data = QJsonDocument::fromJson(scenario.readAll())
                                 .object()[QStringLiteral("lists")][QStringLiteral("data")][DemoServers::Address]
                                 .toObject();
    QHash<QString, QByteArray> driveContents;
    for (const QJsonValue &file : data[QStringLiteral("docs")][QStringLiteral("files")].toArray())
        driveContents.insert(file[QStringLiteral("id")].toString(), file[QStringLiteral("content")].toString().toUtf8());
    const QString drive = QStringLiteral("Google Drive/demo at example dot com/");
    const QString contacts = QStringLiteral("Google Contacts/demo at example dot com/");
    return {
        {drive + QStringLiteral("Planting plan/1/Planting plan.docx"), driveContents.value(QStringLiteral("doc-plan"))},
        {drive + QStringLiteral("Household budget/1/Household budget.xlsx"), driveContents.value(QStringLiteral("sheet-budget"))},
        {drive + QStringLiteral("Lease/1/Lease.pdf"), driveContents.value(QStringLiteral("pdf-lease"))},
        {drive + QStringLiteral("shed/1/shed.jpg"), driveContents.value(QStringLiteral("img-shed"))},
        // Every card has the formatted name that vCard 3.0 requires.
        {contacts + QStringLiteral("Ann Example/1/Ann Example.vcf"), {}, {"\r\nN:Example;Ann;;;\r\nFN:Ann Example\r\n", "EMAIL;type=pref:ann@example.org"}},
        {contacts + QStringLiteral("Bo Sample/1/Bo Sample.vcf"), {}, {"\r\nN:Sample;Bo;;;\r\nFN:Bo Sample\r\n", "EMAIL;type=pref:bo@example.net"}},
        {contacts + QStringLiteral("Chlo\u00e9 Test/1/Chlo\u00e9 Test.vcf"), {},
         {"\r\nN:Test;Chlo\xc3\xa9;;;\r\nFN:Chlo\xc3\xa9 Test\r\n", "EMAIL;type=pref:chloe@example.com"}},
        {QStringLiteral("Google Calendar/demo at example dot com/demoexample/1/demoexample.com.ics"), {}, {"SUMMARY:Call with Bo"}},
        // Each task list with its tasks: the nested one with its parent, the cleared one too.
        {QStringLiteral("Google Tasks/demo at example dot com/Home/1/Home.ics"), {},
         {"X-WR-CALNAME:Home\r\n", "SUMMARY:Paint the shed\r\n", "DESCRIPTION:Green\\, like the gate.\r\n",
          "UID:t-brushes\r\n", "RELATED-TO;RELTYPE=PARENT:t-paint\r\n", "UID:t-gutter\r\n", "STATUS:COMPLETED\r\nCOMPLETED:20260103T100000Z\r\n"}},
        {QStringLiteral("Google Tasks/demo at example dot com/Errands/1/Errands.ics"), {},
         {"SUMMARY:Post the lease\r\n", "STATUS:NEEDS-ACTION\r\n", "DUE;VALUE=DATE:20260201\r\n"}},
    };
}

class DemoBackupTest : public DemoAppFixture
{
protected:
    TDWPersistentStorePtr store(const QString &service) const
    {
        return engine->masterStore().storeMgr()->storeForAccountUsername(Address, service);
    }

    // The service's revisions, all of them.
    qint64 revisionCount(const QString &service) const
    {
        const auto moc = engine->masterStore().newMoc();
        return TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(QStringLiteral("1 = 1")).in(store(service)).count(nullptr);
    }

    QMap<QString, qint64> revisionCounts() const
    {
        QMap<QString, qint64> counts;
        for (const QString &service : Services)
            counts.insert(service, revisionCount(service));
        return counts;
    }

    // The service's revisions as a failure shows them: enough to tell which
    // run made each one and what it saw.
    std::string revisionsDescription(const QString &service) const
    {
        const auto moc = engine->masterStore().newMoc();
        const auto revisions = TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(QStringLiteral("1 = 1")).in(store(service)).objects<TDWDocRev>(nullptr);
        if (!revisions)
            return "(unreadable)";
        const auto date = [](const QDateTime &value) { return value.isValid() ? value.toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("-"); };
        QStringList lines;
        for (const TDWDocRev::Ptr &revision : *revisions) {
            const TDWDoc::Ptr doc = revision->doc();
            lines << QStringLiteral("%1 [%2] etag %3, accessRole %4, lastModified %5, firstSeen %6, lastSeen %7, obsoleted %8, latest %9, "
                                   "exportStatus %10, events fetched since %11")
                         .arg(revision->dirPath(), revision->title(), revision->etag(), revision->accessRole(), date(revision->lastModifiedDate()),
                              date(revision->firstSeenDate()), date(revision->lastSeenDate()), date(revision->obsoletedDate()))
                         .arg(revision->latest())
                         .arg(revision->exportStatus())
                         .arg(doc ? date(doc->databaseLastUpdatedTime()) : QStringLiteral("-"));
        }
        lines.sort();
        return lines.join(QLatin1Char('\n')).toStdString();
    }

    // Every revision of a task list: its title and export status.
    QStringList taskListRevisions() const
    {
        const auto moc = engine->masterStore().newMoc();
        const auto revisions = TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(QStringLiteral("1 = 1")).in(store(QStringLiteral("tasks"))).objects<TDWDocRev>(nullptr);
        EXPECT_TRUE(revisions);
        QStringList found;
        for (const TDWDocRev::Ptr &revision : revisions ? *revisions : QList<TDWDocRev::Ptr>())
            found << QStringLiteral("%1 %2").arg(revision->title()).arg(revision->exportStatus());
        found.sort();
        return found;
    }

    // Every item of the service has exactly one latest revision; their number.
    qint64 itemsWithOneLatestRevision(const QString &service) const
    {
        const auto moc = engine->masterStore().newMoc();
        const qint64 items = TDWEntityFetch(*moc, QStringLiteral("Doc")).where(QStringLiteral("1 = 1")).in(store(service)).count(nullptr);
        const auto latest = TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(QStringLiteral("latest = 1")).in(store(service)).objects<TDWDocRev>(nullptr);
        EXPECT_TRUE(latest) << service.toStdString();
        if (!latest)
            return -1;
        QSet<QString> itemsWithLatest;
        for (const TDWDocRev::Ptr &revision : *latest)
            itemsWithLatest.insert(revision->doc() ? revision->doc()->docId() : QString());
        EXPECT_EQ(itemsWithLatest.size(), latest->size()) << service.toStdString() << ": an item with two latest revisions";
        EXPECT_EQ(latest->size(), items) << service.toStdString() << ": an item without a latest revision";
        return items;
    }

    // Every service of the account backed up, and so all of the program's backups.
    void expectBackedUp() const
    {
        const auto moc = engine->masterStore().newMoc();
        const TDWAccount::Ptr account = TDWAccount::byUsername(Address, *moc, nullptr);
        ASSERT_TRUE(account);
        for (const QString &service : Services)
            EXPECT_EQ(controller->statusMgr()->statusForAccount(account, service, *moc), TDWStatusMgr::BackedUp) << service.toStdString();
        EXPECT_EQ(controller->statusMgr()->globalStatus(), TDWStatusMgr::AllBackedUp);
    }

    // When the latest complete backup cycle ended.
    QDateTime latestIterationEnd() const
    {
        const auto moc = engine->masterStore().newMoc();
        const TDWBackupIteration::Ptr latest = TDWBackupIteration::latestBackupIteration(engine->defaults(), *moc, nullptr);
        return latest ? latest->iterationEndTime() : QDateTime();
    }

    // The Python checker's verdict on every message file against the server's
    // All Mail: the backed-up files, or those of a restore that `restoredFrom`
    // (a JSON file) maps to the backed-up files they were copied from.
    QJsonObject mailVerdict(const QString &restoredFrom = {}) const
    {
        QStringList arguments = {tdwtest::sourcePath(QStringLiteral("tests/tools/demo/check_backed_up_mail.py")),
                                 TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail")), s_servers->value(QStringLiteral("TDW_EXTRA_CA")),
                                 s_servers->value(QStringLiteral("IMAP_PORT")), Address, DemoServers::SampleToken};
        if (!restoredFrom.isEmpty())
            arguments << restoredFrom;
        QProcess python;
        python.start(QStringLiteral("python3"), arguments);
        EXPECT_TRUE(python.waitForFinished(RunTimeoutMs));
        EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
        return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    }

    // The backed-up latest revisions of the service's files (no folders or groups), as restore items.
    QList<TDWQueuedRecovery> backedUpFiles(const QString &service) const
    {
        const auto moc = engine->masterStore().newMoc();
        const auto revisions = TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(QStringLiteral("latest = 1 AND exportStatus = 3")).in(store(service)).objects<TDWDocRev>(nullptr);
        EXPECT_TRUE(revisions) << service.toStdString();
        QList<TDWQueuedRecovery> items;
        for (const TDWDocRev::Ptr &revision : revisions ? *revisions : QList<TDWDocRev::Ptr>())
            if (!revision->doc()->isGrouping(engine->serviceTable()))
                items << TDWQueuedRecovery{QString(), revision->objectID(), QString()};
        return items;
    }

    // Runs a restore request through the application's restore queue, with its window, to its end.
    TDWRecoveryProgress::State restore(const QList<TDWQueuedRecovery> &items, const QString &dest, bool asMailbox, const QString &rootUUID = {},
                                       const QDateTime &snapshotDate = {})
    {
        const auto request = std::make_shared<TDWRecoveryUserOperation>(*engine, items, dest, true, QString(), asMailbox, rootUUID, snapshotDate);
        controller->addRecoveryOperation(request);
        EXPECT_TRUE(QTest::qWaitFor([&] { return request->isFinished() && request->progress()->state() != TDWRecoveryProgress::State::InProgress; },
                                    RunTimeoutMs));
        return request->progress()->state();
    }

    // The latest revision of the service's one item of that title.
    std::optional<TDWManagedObjectID> latestRevisionTitled(const QString &service, const QString &title) const
    {
        const auto moc = engine->masterStore().newMoc();
        const auto revisions = TDWEntityFetch(*moc, QStringLiteral("DocRev")).where(QStringLiteral("latest = 1 AND title = %@"), {title}).in(store(service)).objects<TDWDocRev>(nullptr);
        if (!revisions || revisions->size() != 1)
            return std::nullopt;
        return revisions->first()->objectID();
    }

    // Debian's interpreter, which has the independent readers (python3-vobject, python3-icalendar).
    static QString readByPython(const QString &script, const QStringList &files)
    {
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + files);
        if (!python.waitForFinished(60000))
            return QStringLiteral("python3 did not finish");
        return python.exitCode() == 0 ? QString() : QString::fromUtf8(python.readAllStandardError());
    }

    // Back Up Now from the status menu with nothing changed on the servers: the
    // run goes through to its end and writes nothing new, neither revisions nor
    // files of the backup folder (made, written, replaced or removed).
    void expectBackUpNowWritesNothingNew(const QMap<QString, qint64> &revisions, const QMap<QString, FileState> &files, const QDateTime &lastEnded)
    {
        ASSERT_TRUE(backUpNow());
        EXPECT_GT(latestIterationEnd(), lastEnded);
        expectBackedUp();
        const QMap<QString, qint64> revisionsAfter = revisionCounts();
        for (const QString &service : Services)
            EXPECT_EQ(revisionsAfter.value(service), revisions.value(service))
                << service.toStdString() << " got new revisions in a run with nothing new:\n" << revisionsDescription(service);
        const QString backups = TDWFileMgr::backedUpItemsPath();
        const QStringList touched = changedFiles(files, filesUnder(backups), backups);
        EXPECT_TRUE(touched.isEmpty()) << "written, replaced or removed by a run with nothing new:\n"
                                       << touched.join(QLatin1Char('\n')).toStdString();
    }

    // Ends the application as the tests end it, its folders and settings kept
    // for the next start.
    void quitApplication()
    {
        AppFixture::TearDown();
        startupFinished = false;
    }

    // Adds a scripted fault to the fake Google server, through its control endpoint.
    static bool addGoogleFault(const QJsonObject &fault) { return s_servers->postGoogleControl(QStringLiteral("fault"), fault).has_value(); }

    // The plan document's revisions, oldest first, as the sqlite3 shell reads
    // them from the Drive store: "<export status> <latest> <file>".
    QStringList planRevisionsBySqlite() const
    {
        QProcess shell;
        shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), QStringLiteral("-separator"), QStringLiteral(" "), store(QStringLiteral("docs"))->path(),
                                                QStringLiteral("SELECT r.exportStatus, r.latest, r.filePath FROM DocRev r JOIN Doc d ON r.doc = d.pk "
                                                               "WHERE d.docId = 'doc-plan' ORDER BY r.firstSeenDate, r.pk;")});
        EXPECT_TRUE(shell.waitForFinished(30000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
        return QString::fromUtf8(shell.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The files of the account's calendar event stores.
    QStringList calendarEventStores() const
    {
        const auto moc = engine->masterStore().newMoc();
        const auto docs = TDWEntityFetch(*moc, QStringLiteral("Doc")).where(QStringLiteral("1 = 1")).in(store(QStringLiteral("calendar"))).objects<TDWDoc>(nullptr);
        EXPECT_TRUE(docs);
        QStringList files;
        for (const TDWDoc::Ptr &doc : docs ? *docs : QList<TDWDoc::Ptr>())
            if (!doc->databaseFilePath().isEmpty())
                files << TDWCalendarEventStore::absolutePath(doc->databaseFilePath());
        return files;
    }

    // The row of the preferences' Google Accounts pane for the account, once the keyring's answer is in.
    static TDWAccountPrefCellView *accountRow(TDWAccountPrefController *pane)
    {
        if (!QTest::qWaitFor([pane] { return pane->signInState(Address) != TDWAccountPrefController::SignIn::Unknown; }, RunTimeoutMs))
            return nullptr;
        return pane->rowView(int(pane->accountUsernames().indexOf(Address)));
    }
};

TEST_F(DemoBackupTest, BackUpNowBacksUpTheSampleAccountAndASecondRunWritesNothing)
{
    // The umask most users have: the backup must be private all the same.
    const mode_t savedUmask = ::umask(022);
    const auto restoreUmask = qScopeGuard([savedUmask] { ::umask(savedUmask); });
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    // The first run ends with the program's Back Up Now, the first backup of the account.
    ASSERT_TRUE(waitForRunEnd(0));

    // Every All Mail message has a message file the Python checker accepts.
    const QJsonObject mail = mailVerdict();
    EXPECT_EQ(mail.value(QStringLiteral("server_messages")).toInt(), 400);
    EXPECT_EQ(mail.value(QStringLiteral("files")).toInt(), 400);
    const QJsonArray problems = mail.value(QStringLiteral("problems")).toArray();
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " problems, the first: " << problems.first().toString().toStdString();

    // The other services' files, where the layout puts them, and nothing else beside the mail.
    const QString backups = TDWFileMgr::backedUpItemsPath();
    const QMap<QString, FileState> files = filesUnder(backups);
    QStringList others;
    for (const QString &path : files.keys())
        if (!path.endsWith(QLatin1String(".emlx")))
            others << QDir(backups).relativeFilePath(path);
    QStringList expectedPaths;
    for (const ExpectedFile &expected : expectedServiceFiles(QDir(s_servers->folder()).filePath(QStringLiteral("sample")))) {
        expectedPaths << expected.path;
        QFile file(QDir(backups).filePath(expected.path));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << expected.path.toStdString();
        const QByteArray contents = file.readAll();
        if (expected.holds.isEmpty()) {
            EXPECT_EQ(contents, expected.contents) << expected.path.toStdString();
        }
        for (const QByteArray &text : expected.holds)
            EXPECT_TRUE(contents.contains(text)) << expected.path.toStdString() << " lacks " << text.constData() << ":\n" << contents.constData();
    }
    others.sort();
    expectedPaths.sort();
    EXPECT_EQ(others.join(QLatin1Char('\n')).toStdString(), expectedPaths.join(QLatin1Char('\n')).toStdString());

    // The stores: one latest revision per item, and the account backed up.
    EXPECT_EQ(itemsWithOneLatestRevision(QStringLiteral("mail")), 400);
    EXPECT_EQ(itemsWithOneLatestRevision(QStringLiteral("docs")), 6); // with the two folders
    EXPECT_EQ(itemsWithOneLatestRevision(QStringLiteral("contacts")), 6); // with the three groups
    EXPECT_EQ(itemsWithOneLatestRevision(QStringLiteral("calendar")), 1);
    // Task lists: one revision each, its file written.
    EXPECT_EQ(taskListRevisions(), (QStringList{QStringLiteral("Errands 3"), QStringLiteral("Home 3")})) << revisionsDescription(QStringLiteral("tasks"));
    expectBackedUp();
    const QDateTime firstEnded = latestIterationEnd();
    ASSERT_TRUE(firstEnded.isValid());

    // Back Up Now from the status menu, nothing changed on the servers: nothing new.
    expectBackUpNowWritesNothingNew(revisionCounts(), files, firstEnded);
    if (HasFatalFailure())
        return;

    // Nothing of the backup, the stores, their snapshots, the log or the
    // settings is open to other local users.
    const QString settings = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("Tidewell"));
    for (const QString &folder : {dataFolder(), settings, backups}) {
        ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        const QStringList open = notPrivateUnder(folder);
        EXPECT_TRUE(open.isEmpty()) << open.size() << " entries open to others, the first ones:\n"
                                    << open.mid(0, 20).join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(QDir(dataFolder()).filePath(QStringLiteral("Store Backups"))));
}

TEST_F(DemoBackupTest, RestoresTheBackedUpSampleThroughTheApplication)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    const QString backups = TDWFileMgr::backedUpItemsPath();

    // Drive files, contact cards, the calendar and the task lists into one folder.
    const QString dest = tdwtest::freshDir(QStringLiteral("restored"));
    QList<TDWQueuedRecovery> items;
    for (const QString &service : {QStringLiteral("docs"), QStringLiteral("contacts"), QStringLiteral("calendar"), QStringLiteral("tasks")})
        items << backedUpFiles(service);
    ASSERT_EQ(restore(items, dest, false), TDWRecoveryProgress::State::Finished);
    QStringList cards;
    QStringList calendars;
    for (const ExpectedFile &expected : expectedServiceFiles(QDir(s_servers->folder()).filePath(QStringLiteral("sample")))) {
        const QString name = expected.path.section(QLatin1Char('/'), -1);
        const QString restored = QDir(dest).filePath(name);
        QFile file(restored);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        QFile backedUp(QDir(backups).filePath(expected.path));
        ASSERT_TRUE(backedUp.open(QIODevice::ReadOnly)) << expected.path.toStdString();
        const QByteArray contents = file.readAll();
        EXPECT_EQ(contents, backedUp.readAll()) << name.toStdString();
        if (expected.holds.isEmpty()) {
            EXPECT_EQ(contents, expected.contents) << name.toStdString();
        }
        // The backup's files are locked; their copies are the user's to change.
        EXPECT_FALSE(QFileInfo(backedUp.fileName()).permissions() & QFileDevice::WriteOwner) << expected.path.toStdString();
        EXPECT_TRUE(QFileInfo(restored).permissions() & QFileDevice::WriteOwner) << name.toStdString();
        (name.endsWith(QLatin1String(".vcf")) ? cards : calendars) << restored;
    }
    calendars = calendars.filter(QStringLiteral(".ics"));
    EXPECT_EQ(cards.size(), 3);
    EXPECT_EQ(calendars.size(), 3);
    EXPECT_EQ(readByPython(QStringLiteral("import sys, vobject\n"
                                          "for f in sys.argv[1:]:\n"
                                          "    card = vobject.readOne(open(f, encoding='utf-8').read())\n"
                                          "    assert card.fn.value, f\n"),
                           cards),
              QString());
    EXPECT_EQ(readByPython(QStringLiteral("import sys, icalendar\n"
                                          "summaries = set()\n"
                                          "for f in sys.argv[1:]:\n"
                                          "    cal = icalendar.Calendar.from_ical(open(f, 'rb').read())\n"
                                          "    summaries |= {str(e.get('SUMMARY')) for e in cal.walk('VEVENT') + cal.walk('VTODO')}\n"
                                          "assert {'Call with Bo', 'Paint the shed', 'Post the lease'} <= summaries, summaries\n"),
                           calendars),
              QString());

    // The Projects folder as the last backup saw it: its tree comes from the
    // parent links, as nothing in the backup folder mirrors it.
    const QString folders = tdwtest::freshDir(QStringLiteral("folders"));
    const std::optional<TDWManagedObjectID> projects = latestRevisionTitled(QStringLiteral("docs"), QStringLiteral("Projects"));
    ASSERT_TRUE(projects);
    const auto iterations = engine->masterStore().newMoc();
    const TDWBackupIteration::Ptr snapshot = TDWBackupIteration::latestBackupIteration(engine->defaults(), *iterations, nullptr);
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(restore({TDWQueuedRecovery{QString(), *projects, QString()}}, folders, false, {}, snapshot->iterationStartTime()),
              TDWRecoveryProgress::State::Finished);
    const QHash<QString, QString> inProjects = {
        {QStringLiteral("Projects/Lease.pdf"), QStringLiteral("Google Drive/demo at example dot com/Lease/1/Lease.pdf")},
        {QStringLiteral("Projects/Garden/Planting plan.docx"), QStringLiteral("Google Drive/demo at example dot com/Planting plan/1/Planting plan.docx")},
        {QStringLiteral("Projects/Garden/shed.jpg"), QStringLiteral("Google Drive/demo at example dot com/shed/1/shed.jpg")},
    };
    QStringList foldersRestored;
    QDirIterator tree(folders, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (tree.hasNext())
        foldersRestored << QDir(folders).relativeFilePath(tree.next());
    foldersRestored.sort();
    EXPECT_EQ(foldersRestored, (QStringList{QStringLiteral("Projects"), QStringLiteral("Projects/Garden"), QStringLiteral("Projects/Garden/Planting plan.docx"),
                                            QStringLiteral("Projects/Garden/shed.jpg"), QStringLiteral("Projects/Lease.pdf")}));
    for (auto it = inProjects.cbegin(); it != inProjects.cend(); ++it) {
        QFile restored(QDir(folders).filePath(it.key()));
        QFile backedUp(QDir(backups).filePath(it.value()));
        ASSERT_TRUE(restored.open(QIODevice::ReadOnly) && backedUp.open(QIODevice::ReadOnly)) << it.key().toStdString();
        EXPECT_EQ(restored.readAll(), backedUp.readAll()) << it.key().toStdString();
    }

    // Every message into one mailbox, as the root mailbox's own messages.
    const QString mailbox = tdwtest::freshDir(QStringLiteral("mailboxes")) + QLatin1Char('/') + TDWMailUtils::mailboxFolderName(QStringLiteral("All Mail"));
    const QString rootUUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(TDWMailUtils::createMailboxDirectoryAtPath(mailbox, rootUUID));
    const QList<TDWQueuedRecovery> messages = backedUpFiles(QStringLiteral("mail"));
    ASSERT_EQ(messages.size(), 400);
    ASSERT_EQ(restore(messages, mailbox, true, rootUUID), TDWRecoveryProgress::State::Finished);
    EXPECT_EQ(readByPython(QStringLiteral("import plistlib, sys\n"
                                          "assert plistlib.load(open(sys.argv[1], 'rb'), fmt=plistlib.FMT_XML) == {'MailboxName': 'All Mail'}\n"),
                           {mailbox + QStringLiteral("/Info.plist")}),
              QString());
    const auto moc = engine->masterStore().newMoc();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(messages[i].docRevObjectId, nullptr));
        ASSERT_TRUE(revision);
        QFile backedUp(QDir(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail"))).filePath(revision->filePath()));
        QFile restored(mailbox + QLatin1Char('/') + TDWMailUtils::mailboxMessagePath(rootUUID, i + 1));
        ASSERT_TRUE(backedUp.open(QIODevice::ReadOnly) && restored.open(QIODevice::ReadOnly)) << restored.fileName().toStdString();
        EXPECT_EQ(restored.readAll(), backedUp.readAll()) << restored.fileName().toStdString();
    }
}

// A message whose newest revision failed to download restores its older,
// backed-up revision. Gmail keeps a message's bytes for good and the fake
// server does the same, so no run makes a second revision of a message: the
// failed newest revision is written into the store through the data objects,
// as a run that saw the message change and then failed its download records it.
TEST_F(DemoBackupTest, AMessageWhoseLatestRevisionFailedRestoresItsOlderRevision)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));

    const auto moc = engine->masterStore().newMoc();
    const QList<TDWQueuedRecovery> messages = backedUpFiles(QStringLiteral("mail"));
    ASSERT_FALSE(messages.isEmpty());
    const auto older = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(messages.first().docRevObjectId, nullptr));
    ASSERT_TRUE(older && older->doc());
    const QDateTime later = older->firstSeenDate().addSecs(60);
    const TDWDocRev::Ptr failed = TDWDocRev::newWithMoc(*moc, store(QStringLiteral("mail")));
    failed->setDoc(older->doc());
    failed->setTitle(older->title());
    failed->setDirPath(older->doc()->dirPath() + QStringLiteral("/2"));
    failed->setFilePath(failed->dirPath() + QLatin1Char('/') + older->filePath().section(QLatin1Char('/'), -1));
    failed->setFirstSeenDate(later);
    failed->setLastSeenDate(later);
    failed->setLastExportAttemptDate(later);
    failed->setLastExportFailureError(QStringLiteral("download failed"));
    failed->setExportStatus(TDWDocRev::DownloadFailed);
    failed->setLatest(true);
    older->setLatest(false);
    older->setObsoletedDate(later);
    TDWError error;
    ASSERT_TRUE(moc->save(&error)) << error.description().toStdString();
    const QString failedPath = QDir(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail"))).filePath(failed->filePath());
    ASSERT_FALSE(QFileInfo::exists(failedPath)) << failedPath.toStdString();

    const QString mailbox = tdwtest::freshDir(QStringLiteral("mailboxes")) + QLatin1Char('/') + TDWMailUtils::mailboxFolderName(QStringLiteral("Inbox"));
    const QString rootUUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(TDWMailUtils::createMailboxDirectoryAtPath(mailbox, rootUUID));
    ASSERT_EQ(restore({TDWQueuedRecovery{QString(), failed->objectID(), QString()}}, mailbox, true, rootUUID), TDWRecoveryProgress::State::Finished);
    QFile backedUp(QDir(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("mail"))).filePath(older->filePath()));
    QFile restored(mailbox + QLatin1Char('/') + TDWMailUtils::mailboxMessagePath(rootUUID, 1));
    ASSERT_TRUE(backedUp.open(QIODevice::ReadOnly)) << backedUp.fileName().toStdString();
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly)) << restored.fileName().toStdString();
    const QByteArray contents = restored.readAll();
    EXPECT_FALSE(contents.isEmpty());
    EXPECT_EQ(contents, backedUp.readAll());
    EXPECT_FALSE(QFileInfo::exists(mailbox + QLatin1Char('/') + TDWMailUtils::mailboxMessagePath(rootUUID, 2)));
}

// Google refuses the account's sign-in: the preferences show "Login required",
// the desktop notice leads to the account's sign-in sheet, and signing in
// again through the browser makes the account whole, backed up by the next run.
TEST_F(DemoBackupTest, ARefusedSignInIsMadeGoodAgainFromThePreferences)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));

    // The account and its services, in grey.
    controller->windows()->showPrefsWindow();
    auto *prefs = TDWTidewellPrefsWindowController::sharedPrefsWindowController(*engine);
    TDWAccountPrefController *pane = prefs->accountPrefsViewController();
    ASSERT_EQ(pane->accountUsernames(), QStringList{Address});
    TDWAccountPrefCellView *row = accountRow(pane);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->servicesField()->text(), QStringLiteral("Gmail, Drive, Contacts, Calendar, Tasks"));
    EXPECT_FALSE(row->servicesTextIsAlert());

    // The access token has run out and Google refuses the refresh token.
    ASSERT_TRUE(addGoogleFault(QJsonObject{{QStringLiteral("path"), QStringLiteral("/o/oauth2/token")},
                                           {QStringLiteral("status"), 400},
                                           {QStringLiteral("error"), QStringLiteral("invalid_grant")}}));
    const std::shared_ptr<TDWCredential> credential = engine->keychain().credentialForUsername(Address);
    ASSERT_TRUE(credential);
    credential->setAccessTokenExpires(QDateTime::currentDateTimeUtc().addSecs(-3600));
    ASSERT_TRUE(backUpNow());
    ASSERT_TRUE(QTest::qWaitFor([&] {
        row = pane->rowView(0);
        return row && row->servicesField()->text() == QStringLiteral("Login required");
    }, RunTimeoutMs));
    EXPECT_TRUE(row->servicesTextIsAlert());
    {
        const auto moc = engine->masterStore().newMoc();
        EXPECT_EQ(controller->statusMgr()->statusForAccount(TDWAccount::byUsername(Address, *moc, nullptr), QStringLiteral("mail"), *moc),
                  TDWStatusMgr::LoginRequired);
    }

    // The desktop notice clicked: "accounts", with the sign-in sheet of the account.
    tdwtest::RecordingUrlHandler browser;
    ASSERT_TRUE(controller->notifier());
    emit controller->notifier()->activated(
        {{QStringLiteral("notificationType"), QStringLiteral("loginrequired")}, {QStringLiteral("accountUsername"), Address}});
    EXPECT_EQ(prefs->currentIdentifier(), QStringLiteral("accounts"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->accountFlowController() && pane->accountFlowController()->authViewController(); }, RunTimeoutMs));
    EXPECT_EQ(prefs->attachedSheet(), pane->accountSheet());
    if (const QString pictures = qEnvironmentVariable("TDW_PICTURE_DIR"); !pictures.isEmpty()) {
        EXPECT_TRUE(pane->accountSheet()->grab().save(QDir(pictures).filePath(QStringLiteral("prefs-resignin-sheet.png"))));
    }

    // Signing in again in the browser: the sheet closes once the account is saved.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.opened.isEmpty(); }, RunTimeoutMs));
    EXPECT_EQ(tdwtest::TestBrowser::answerConsent(browser.opened.first(), QStringLiteral("allow")).response.statusCode(), 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->accountSheet()->isVisible(); }, RunTimeoutMs));

    // The row and the status menu are well again, and the next Back Up Now succeeds.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        row = pane->rowView(0);
        return row && !row->servicesTextIsAlert() && row->servicesField()->text().startsWith(QStringLiteral("Gmail"));
    }, RunTimeoutMs));
    EXPECT_FALSE(engine->keychain().credentialForUsername(Address)->refreshTokenInvalid());
    ASSERT_TRUE(backUpNow());
    expectBackedUp();
}

// From the preferences: an exclusion rule stored through the Advanced pane's
// sheet keeps the plan's next revision out of the backup, and the account is
// disabled, then deleted, through the confirmation sheet.
TEST_F(DemoBackupTest, TheRuleSheetAndTheDisableSheetFromThePreferences)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    controller->windows()->showPrefsWindow();
    auto *prefs = TDWTidewellPrefsWindowController::sharedPrefsWindowController(*engine);

    // "Name contains Planting" from the Advanced pane's rule sheet.
    prefs->toolbarItem(QStringLiteral("advanced"))->trigger();
    prefs->advancedPrefsController()->editRulesButton()->click();
    TDWRuleSheetController *rules = prefs->advancedPrefsController()->ruleSheet();
    ASSERT_TRUE(rules);
    TDWRuleRowWidget *row = rules->addRow();
    row->fieldPopUp()->setCurrentIndex(0);
    row->operatorPopUp()->setCurrentIndex(row->operatorPopUp()->findText(QStringLiteral("contains")));
    row->textField()->setText(QStringLiteral("Planting"));
    rules->rulesOkButton()->click();
    EXPECT_FALSE(rules->isVisible());
    EXPECT_EQ(TDWPredicate::parse(defaults()->stringForKey(QStringLiteral("dontbackuppredicate"))),
              TDWPredicate::parse(QStringLiteral("title CONTAINS[cd] \"Planting\"")));

    // A new revision of the plan on the server, then Back Up Now: the new
    // revision is excluded (5) and not downloaded; the backed-up one keeps 3
    // and its file, through the rule update and the run.
    const QStringList backedUp = planRevisionsBySqlite();
    ASSERT_EQ(backedUp.size(), 1);
    ASSERT_TRUE(backedUp[0].startsWith(QStringLiteral("3 1 "))) << backedUp[0].toStdString();
    const QString planFile = backedUp[0].mid(4);
    QFile backedUpPlan(QDir(TDWFileMgr::backedUpItemsPathForService(QStringLiteral("docs"))).filePath(planFile));
    ASSERT_TRUE(backedUpPlan.open(QIODevice::ReadOnly)) << planFile.toStdString();
    const QByteArray planContents = backedUpPlan.readAll();
    backedUpPlan.close();
    const std::shared_ptr<TDWCredential> credential = engine->keychain().credentialForUsername(Address);
    ASSERT_TRUE(credential);
    const QJsonObject newPlan = QJsonDocument::fromJson(R"({"demo@example.com": {"docs": {"files": {
        "change": [{"id": "doc-plan", "content": "Planting plan\r\nBeans in June.\n"}]}}}})").object();
    ASSERT_TRUE(s_servers->reloadGoogleSample(QJsonArray{newPlan}, credential->accessToken(), credential->refreshToken()));
    ASSERT_TRUE(s_servers->postGoogleControl(QStringLiteral("run"), QJsonObject()));
    ASSERT_TRUE(backUpNow());
    const QStringList plan = planRevisionsBySqlite();
    ASSERT_EQ(plan.size(), 2) << plan.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(plan[0], QStringLiteral("3 0 ") + planFile);
    EXPECT_TRUE(plan[1].startsWith(QStringLiteral("5 1"))) << plan[1].toStdString();
    ASSERT_TRUE(backedUpPlan.open(QIODevice::ReadOnly));
    EXPECT_EQ(backedUpPlan.readAll(), planContents);
    // Nothing of the excluded revision was downloaded beside it.
    QStringList planFiles;
    QDirIterator files(QFileInfo(backedUpPlan.fileName()).absolutePath() + QStringLiteral("/.."), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
        planFiles << QFileInfo(files.next()).canonicalFilePath();
    EXPECT_EQ(planFiles, QStringList{QFileInfo(backedUpPlan.fileName()).canonicalFilePath()});

    // Disable from the Google Accounts pane: every service off, the row says so.
    prefs->toolbarItem(QStringLiteral("accounts"))->trigger();
    TDWAccountPrefController *pane = prefs->accountPrefsViewController();
    pane->tableView()->selectRow(0);
    QKeyEvent deleteKey(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(pane->tableView(), &deleteKey);
    ASSERT_TRUE(pane->deleteConfirmationWindowController());
    EXPECT_EQ(prefs->attachedSheet(), pane->deleteConfirmationWindowController());
    pane->deleteConfirmationWindowController()->disableButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        TDWAccountPrefCellView *cell = pane->rowView(0);
        return cell && cell->servicesField()->text() == QStringLiteral("Disabled");
    }, RunTimeoutMs));
    QStringList stores;
    {
        const auto moc = engine->masterStore().newMoc();
        const TDWAccount::Ptr account = TDWAccount::byUsername(Address, *moc, nullptr);
        ASSERT_TRUE(account);
        EXPECT_FALSE(account->enabledForAnyService(engine->serviceTable()));
        stores = TDWStoreMgr::storeFilenames(*account);
    }
    ASSERT_FALSE(stores.isEmpty());
    const QStringList eventStores = calendarEventStores();
    ASSERT_FALSE(eventStores.isEmpty());
    for (const QString &file : eventStores)
        ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();

    // Delete through the same sheet (a disabled account can only be deleted):
    // its stores, its folders under each service folder, its calendar event
    // stores and its credential go.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prefs->attachedSheet(); }, RunTimeoutMs));
    pane->tableView()->selectRow(0);
    QCoreApplication::sendEvent(pane->tableView(), &deleteKey);
    ASSERT_TRUE(pane->deleteConfirmationWindowController());
    EXPECT_FALSE(pane->deleteConfirmationWindowController()->disableButton()->isVisible());
    pane->deleteConfirmationWindowController()->deleteButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->accountUsernames().isEmpty(); }, RunTimeoutMs));
    for (const QString &file : stores)
        EXPECT_FALSE(QFileInfo::exists(TDWStoreMgr::pathForStoreFilename(file))) << file.toStdString();
    for (const QString &service : Services)
        EXPECT_FALSE(QFileInfo::exists(QDir(TDWFileMgr::backedUpItemsPathForService(service)).filePath(QStringLiteral("demo at example dot com"))))
            << service.toStdString();
    for (const QString &file : eventStores)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(eventStores.first()).absolutePath())) << "the account's event store folder";
    TDWKeychainLookup outcome = TDWKeychainLookup::Found;
    EXPECT_FALSE(engine->keychain().credentialForUsername(Address, &outcome));
    EXPECT_EQ(outcome, TDWKeychainLookup::NotFound);
}

// A second account added through the Google Accounts pane is backed up by the next run.
TEST_F(DemoBackupTest, ASecondAccountAddedFromThePreferencesIsBackedUp)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    // A second user of the fake Google server, with an empty Drive.
    const QString second = QStringLiteral("second@example.com");
    ASSERT_TRUE(s_servers->postGoogleControl(QStringLiteral("account"), QJsonObject{{QStringLiteral("email"), second}}));

    controller->windows()->showPrefsWindow();
    auto *prefs = TDWTidewellPrefsWindowController::sharedPrefsWindowController(*engine);
    TDWAccountPrefController *pane = prefs->accountPrefsViewController();
    tdwtest::RecordingUrlHandler browser;
    pane->addButton()->click();
    ASSERT_TRUE(pane->accountFlowController());
    QWidget *view = TDWContentView::current(pane->accountSheet());
    ASSERT_TRUE(view);
    view->findChild<QLineEdit *>(QStringLiteral("usernameField"))->setText(second);
    for (QCheckBox *service : view->findChildren<QCheckBox *>())
        if (Services.contains(service->objectName()))
            service->setChecked(service->objectName() == QLatin1String("docs"));
    view->findChild<QPushButton *>(QStringLiteral("continue"))->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !browser.opened.isEmpty(); }, RunTimeoutMs));
    EXPECT_EQ(tdwtest::TestBrowser::answerConsent(browser.opened.first(), QStringLiteral("allow")).response.statusCode(), 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->accountSheet()->isVisible(); }, RunTimeoutMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->accountUsernames() == (QStringList{Address, second}); }, RunTimeoutMs));

    ASSERT_TRUE(backUpNow());
    const auto moc = engine->masterStore().newMoc();
    const TDWAccount::Ptr account = TDWAccount::byUsername(second, *moc, nullptr);
    ASSERT_TRUE(account);
    EXPECT_EQ(controller->statusMgr()->statusForAccount(account, QStringLiteral("docs"), *moc), TDWStatusMgr::BackedUp);
}

// After the demo's backup, the next release's model (one attribute and one
// folded column more) migrates the demo's stores in place at start-up; the
// application starts on them, and Back Up Now finds nothing new to write.
// Servers of its own: the first run's sign-in starts from their first state.
class DemoUpgradeTest : public DemoBackupTest
{
};

TEST_F(DemoUpgradeTest, TheDemosStoresUpgradeInPlaceAndTheNextBackUpNowWritesNothing)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    const QMap<QString, qint64> revisions = revisionCounts();
    const QString backups = TDWFileMgr::backedUpItemsPath();
    const QMap<QString, FileState> files = filesUnder(backups);
    const QDateTime backedUp = latestIterationEnd();
    const QString dataFile = TDWFileMgr::dataFilePath();
    quitApplication();

    const QStringList stores = migrationtest::metadataStoreFiles(dataFile);
    // The master store and one store per service.
    ASSERT_EQ(stores.size(), 1 + Services.size()) << stores.join(QLatin1Char('\n')).toStdString();
    QMap<QString, QString> rows;
    for (const QString &path : stores) {
        rows.insert(path, migrationtest::tableRowCounts(path));
        EXPECT_EQ(migrationtest::layoutVersion(path), migrationtest::currentLayoutVersion(path));
    }

    // The next release starts; on the offline scheduler, nothing but the
    // upgrade writes to the stores before they are looked at.
    engine = tdwtest::makeEngineContext();
    engine->masterStore().setManagedObjectModel(migrationtest::laterMetadataModel());
    makeController();
    launch();
    ASSERT_TRUE(startupFinished);
    EXPECT_TRUE(prompted->errors.isEmpty()) << prompted->errors.join(QLatin1Char('\n')).toStdString();
    for (const QString &path : stores) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(migrationtest::layoutVersion(path), migrationtest::currentLayoutVersion(path, 1));
        migrationtest::expectSound(path);
        EXPECT_EQ(migrationtest::tableRowCounts(path).toStdString(), rows.value(path).toStdString());
        EXPECT_TRUE(path == stores.first() ? migrationtest::hasColumn(path, QStringLiteral("Account"), QStringLiteral("testNote"))
                                           : migrationtest::hasColumn(path, QStringLiteral("Doc"), QStringLiteral("testLabel__ci")));
    }
    EXPECT_EQ(QDir(dataFolder()).entryList({QStringLiteral("TidewellData_backup_*.sqlite3")}).size(), 1);
    quitApplication();

    // Started again, the same release, on the program's own scheduler: Back Up
    // Now, nothing changed on the servers.
    engine = tdwtest::makeEngineContext();
    engine->masterStore().setManagedObjectModel(migrationtest::laterMetadataModel());
    makeProgramController();
    launch();
    ASSERT_TRUE(startupFinished);
    ASSERT_TRUE(controller->windows()->mainWindowController());
    expectBackUpNowWritesNothingNew(revisions, files, backedUp);
    for (const QString &path : stores)
        migrationtest::expectSound(path);
}

// A mailbox past the first thousand messages: backed up through the
// application and restored as one mailbox, message 999 lies in the digit
// folder 0 and message 1000 in the digit folder 1, and every restored file
// holds its message as the server sent it.
class DemoLargeMailboxTest : public DemoBackupTest
{
protected:
    static constexpr int Messages = 1001;
    static void SetUpTestSuite() { startServers(Messages); }
};

TEST_F(DemoLargeMailboxTest, RestoresAThousandAndOneMessagesAsAMailbox)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    // A run downloads at most 1,000 messages at the default rate: the next one the rest.
    ASSERT_TRUE(backUpNow());
    const QJsonObject backedUp = mailVerdict();
    EXPECT_EQ(backedUp.value(QStringLiteral("files")).toInt(), Messages);
    EXPECT_TRUE(backedUp.value(QStringLiteral("problems")).toArray().isEmpty());

    const QString mailbox = tdwtest::freshDir(QStringLiteral("mailboxes")) + QLatin1Char('/') + TDWMailUtils::mailboxFolderName(QStringLiteral("All Mail"));
    const QString rootUUID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(TDWMailUtils::createMailboxDirectoryAtPath(mailbox, rootUUID));
    const QList<TDWQueuedRecovery> messages = backedUpFiles(QStringLiteral("mail"));
    ASSERT_EQ(messages.size(), Messages);
    ASSERT_EQ(restore(messages, mailbox, true, rootUUID), TDWRecoveryProgress::State::Finished);

    const QString data = mailbox + QLatin1Char('/') + rootUUID + QStringLiteral("/Data");
    EXPECT_TRUE(QFileInfo(data + QStringLiteral("/0/Messages/999.emlx")).isFile());
    EXPECT_TRUE(QFileInfo(data + QStringLiteral("/1/Messages/1000.emlx")).isFile());
    EXPECT_EQ(QDir(data + QStringLiteral("/0/Messages")).entryList(QDir::Files).size(), 999);
    EXPECT_EQ(QDir(data + QStringLiteral("/1/Messages")).entryList(QDir::Files).size(), 2);
    EXPECT_EQ(QDir(data).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{QStringLiteral("0"), QStringLiteral("1")}));

    // Each restored file against the server's bytes, by the backed-up file it was copied from.
    const auto moc = engine->masterStore().newMoc();
    QJsonObject restoredFrom;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const auto revision = std::dynamic_pointer_cast<TDWDocRev>(moc->existingObjectWithID(messages[i].docRevObjectId, nullptr));
        ASSERT_TRUE(revision);
        restoredFrom.insert(mailbox + QLatin1Char('/') + TDWMailUtils::mailboxMessagePath(rootUUID, i + 1),
                            revision->filePath().section(QLatin1Char('/'), -1));
    }
    QFile map(tdwtest::freshDir(QStringLiteral("check")) + QStringLiteral("/restored.json"));
    ASSERT_TRUE(map.open(QIODevice::WriteOnly));
    map.write(QJsonDocument(restoredFrom).toJson());
    map.close();
    const QJsonObject verdict = mailVerdict(map.fileName());
    EXPECT_EQ(verdict.value(QStringLiteral("server_messages")).toInt(), Messages);
    EXPECT_EQ(verdict.value(QStringLiteral("files")).toInt(), Messages);
    const QJsonArray problems = verdict.value(QStringLiteral("problems")).toArray();
    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " problems, the first: " << problems.first().toString().toStdString();
    EXPECT_EQ(readByPython(QStringLiteral("import plistlib, sys\n"
                                          "assert plistlib.load(open(sys.argv[1], 'rb'), fmt=plistlib.FMT_XML) == {'MailboxName': 'All Mail'}\n"),
                           {mailbox + QStringLiteral("/Info.plist")}),
              QString());
}

// A user of an older release comes back: the demo's address with the master
// store (model version 11) and backup folder of that release, written by the
// independent script, the credential of the demo's sign-in kept. The start-up
// converts it; Back Up Now against the servers records their items as new
// revisions after the old ones, and every row of the old history stays.
class DemoLegacyUpgradeTest : public DemoBackupTest
{
protected:
    // DocRev rows of every store whose revision was first seen by the old release (by 3000 s after 2001).
    static qint64 oldRevisions(const QString &dataPath)
    {
        qint64 count = 0;
        for (const QString &store : migrationtest::metadataStoreFiles(dataPath).mid(1))
            count += dotest::sqlite(store, QStringLiteral("SELECT count(*) FROM DocRev WHERE firstSeenDate <= 3000")).toLongLong();
        return count;
    }

    // DocRev rows first seen after every iteration of the old release.
    static qint64 newRevisions(const QString &dataPath)
    {
        qint64 count = 0;
        for (const QString &store : migrationtest::metadataStoreFiles(dataPath).mid(1))
            count += dotest::sqlite(store, QStringLiteral("SELECT count(*) FROM DocRev WHERE firstSeenDate > 3000")).toLongLong();
        return count;
    }
};

TEST_F(DemoLegacyUpgradeTest, AConvertedStoreIsBackedUpOnWithItsOldHistoryKept)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    quitApplication();

    // The older release's data in place of this one's; the keyring stays.
    const QDir folder(dataFolder());
    for (const QString &name : folder.entryList({QStringLiteral("TidewellData*")}, QDir::Files))
        ASSERT_TRUE(QFile::remove(folder.filePath(name)));
    for (const QString &name : {QStringLiteral("Auxiliary Stores"), QStringLiteral("backups")})
        ASSERT_TRUE(QDir(folder.filePath(name)).removeRecursively());
    ASSERT_TRUE(migrationtest::writeLegacyFixture(11, dataFolder(), Address));
    const QString data = folder.filePath(QStringLiteral("TidewellData.sqlite3"));
    const QString oldCounts = migrationtest::entityCounts(data);
    makeProgramController();
    // The old history is from 2001: a user who keeps every revision, so that
    // none of it ages out under the default 90 days.
    defaults()->setInteger(-1, TDWSettingsKeys::DeleteReferenceDeltaSeconds);
    launch();
    ASSERT_TRUE(startupFinished);
    EXPECT_TRUE(prompted->errors.isEmpty()) << prompted->errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_TRUE(controller->windows()->mainWindowController());
    // Converted: the old entities with their rows (the one mail item whose message was never backed up stays in the dated copy).
    EXPECT_EQ(migrationtest::entityCounts(data).toStdString(),
              "Account=2\nAccountServiceSetting=6\nBackupIteration=3\nBackupSettingHistory=1\nDataProperty=0\nDoc=6\nDocParent=1\nDocRev=7\n"
              "MailFolder=3\nMailItem=3");
    EXPECT_EQ(oldCounts.toStdString(),
              "Account=2\nAccountServiceSetting=6\nBackupIteration=3\nBackupSettingHistory=1\nDoc=6\nDocParent=1\nDocRev=7\n"
              "MailFolder=3\nMailItem=4");
    const qint64 oldHistory = oldRevisions(data);
    EXPECT_EQ(oldHistory, 7);

    ASSERT_TRUE(backUpNow());

    // New revisions after the old ones; nothing of the old history lost.
    EXPECT_GT(newRevisions(data), 0);
    EXPECT_EQ(oldRevisions(data), oldHistory);
    const auto counted = [](const QString &lines) {
        QMap<QString, qint64> counts;
        for (const QString &line : lines.split(QLatin1Char('\n')))
            counts.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1).toLongLong());
        return counts;
    };
    const QMap<QString, qint64> converted = counted(oldCounts);
    const QMap<QString, qint64> after = counted(migrationtest::entityCounts(data));
    for (auto it = converted.constBegin(); it != converted.constEnd(); ++it)
        EXPECT_GE(after.value(it.key()), it.value() - (it.key() == QLatin1String("MailItem") ? 1 : 0)) << it.key().toStdString();
    EXPECT_GT(dotest::sqlite(data, QStringLiteral("SELECT min(iterationStartTime) FROM BackupIteration WHERE iterationStartTime > 3000")).toDouble(), 3000);
    for (const QString &store : migrationtest::metadataStoreFiles(data))
        migrationtest::expectSound(store);
}

} // namespace

// The backup folder from the Advanced pane, after the demo's backup: moved to
// /dev/shm (another file system) and back, moved away by hand and linked
// again, and started anew. Every move carries the folder whole (an independent
// reader's manifest) and the next Back Up Now writes nothing new.
class DemoBackupFolderTest : public DemoBackupTest
{
protected:
    // Acts once on the first visible top-level widget of that name, when it shows.
    void whenShown(const QString &name, std::function<void(QWidget *)> act)
    {
        auto *poll = new QTimer(controller.get());
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, name, act = std::move(act)] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                if (widget->objectName() == name && widget->isVisible()) {
                    poll->stop();
                    poll->deleteLater();
                    act(widget);
                    return;
                }
            }
        });
        poll->start();
    }

    // Answers the next save or open panel with `path`.
    void answerPanel(const QString &name, const QString &path)
    {
        whenShown(name, [path](QWidget *widget) {
            auto *panel = qobject_cast<QFileDialog *>(widget);
            ASSERT_TRUE(panel);
            tdwtest::enterPath(panel, path);
            static_cast<QDialog *>(panel)->done(QDialog::Accepted);
        });
    }

    // Keeps a picture of the moving window while the move runs.
    void pictureOfMovingWindow()
    {
        whenShown(QStringLiteral("movingBackupWindow"), [](QWidget *window) {
            const QString pictures = qEnvironmentVariable("TDW_PICTURE_DIR");
            if (!pictures.isEmpty())
                window->grab().save(QDir(pictures).filePath(QStringLiteral("moving-backup-window.png")));
        });
    }

    // Clicks `button` and waits for the move to end: the settings name `dest`.
    // Back Up Now and an account change asked for while it runs start no
    // backup before it ends, and the one asked for runs afterwards.
    void moveWith(QPushButton *button, const QString &dest, const QString &manifest)
    {
        QStringList order;
        TDWNotificationCenter &center = TDWNotificationCenter::defaultCenter();
        const auto started = center.addObserver(TDWNotifications::OutsideOpStarted, [&](const TDWNotification &) {
            if (!order.isEmpty())
                return;
            order << QStringLiteral("paused");
            controller->backupScheduler()->userRequestedImmediateBackup();
            BKSNotUtils::postNotificationName(TDWNotifications::AccountUpdate);
        });
        const auto running = center.addObserver(TDWNotifications::BackupInProgress, [&](const TDWNotification &) { order << QStringLiteral("backup"); });
        const auto finished = center.addObserver(TDWNotifications::OutsideOpFinished, [&](const TDWNotification &) { order << QStringLiteral("resumed"); });
        const auto stopObserving = qScopeGuard([&] {
            for (const auto &token : {started, running, finished})
                center.removeObserver(token);
        });
        const int endedBefore = runsEnded;
        pictureOfMovingWindow();
        button->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return TDWFileMgr::backedUpItemsPath() == dest && !QApplication::activeModalWidget(); }, RunTimeoutMs));
        EXPECT_EQ(tdwtest::folderManifest(dest), manifest.toStdString());
        // The Back Up Now asked for during the move, once it has ended.
        ASSERT_TRUE(waitForRunEnd(endedBefore));
        ASSERT_GE(order.size(), 3) << order.join(u' ').toStdString();
        EXPECT_EQ(order.first(), QStringLiteral("paused"));
        EXPECT_LT(order.indexOf(QStringLiteral("resumed")), order.indexOf(QStringLiteral("backup"))) << order.join(u' ').toStdString();
    }

    void expectNothingNewAfterBackUpNow()
    {
        expectBackUpNowWritesNothingNew(revisionCounts(), filesUnder(TDWFileMgr::backedUpItemsPath()), latestIterationEnd());
    }

    // The account's revisions by export status, as the sqlite3 shell reads each service's store.
    QMap<qint64, qint64> revisionsByStatus() const
    {
        QMap<qint64, qint64> counts;
        for (const QString &service : Services) {
            QProcess shell;
            shell.start(QStringLiteral("sqlite3"), {store(service)->path(), QStringLiteral("SELECT exportStatus, COUNT(*) FROM DocRev GROUP BY exportStatus;")});
            EXPECT_TRUE(shell.waitForFinished(30000));
            EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
            for (const QString &row : QString::fromUtf8(shell.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
                counts[row.section(u'|', 0, 0).toLongLong()] += row.section(u'|', 1, 1).toLongLong();
        }
        return counts;
    }
};

TEST_F(DemoBackupFolderTest, MovedAcrossFileSystemsAndBackMovedAwayByHandLinkedAndStartedAnew)
{
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    QTemporaryDir shm(QStringLiteral("/dev/shm/tidewell-demo-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    const QString standard = TDWFileMgr::defaultBackupLocation();
    ASSERT_EQ(TDWFileMgr::backedUpItemsPath(), standard);
    const QString manifest = QString::fromStdString(tdwtest::folderManifest(standard));
    ASSERT_GT(manifest.count(u'\n'), 400);

    controller->windows()->showPrefsWindow();
    auto *prefs = TDWTidewellPrefsWindowController::sharedPrefsWindowController(*engine);
    prefs->toolbarItem(QStringLiteral("advanced"))->trigger();
    TDWAdvancedPrefsController *pane = prefs->advancedPrefsController();
    EXPECT_FALSE(pane->resetLocationButton()->isEnabled());

    // To /dev/shm, chosen in the save panel: the chosen folder, the same tree.
    const QString moved = QDir(shm.path()).filePath(QStringLiteral("Tidewell Backup Files"));
    answerPanel(QStringLiteral("moveBackupsPanel"), moved);
    moveWith(pane->changeLocationButton(), moved, manifest);
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(QFileInfo::exists(standard));
    EXPECT_EQ(TDWFileMgr::altBackupLocation(), moved);
    EXPECT_EQ(pane->locationField()->text(), moved);
    expectNothingNewAfterBackUpNow();
    if (HasFatalFailure())
        return;

    // Back to the default folder with Reset: no chosen folder, the same tree.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->resetLocationButton()->isEnabled(); }, RunTimeoutMs));
    moveWith(pane->resetLocationButton(), standard, manifest);
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(QFileInfo::exists(moved));
    EXPECT_TRUE(TDWFileMgr::altBackupLocation().isEmpty());
    expectNothingNewAfterBackUpNow();
    if (HasFatalFailure())
        return;

    // Out to /dev/shm again, then moved away by hand: the next run finds no folder.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->changeLocationButton()->isEnabled(); }, RunTimeoutMs));
    answerPanel(QStringLiteral("moveBackupsPanel"), moved);
    moveWith(pane->changeLocationButton(), moved, manifest);
    if (HasFatalFailure())
        return;
    const QString byHand = QDir(shm.path()).filePath(QStringLiteral("Moved by hand"));
    ASSERT_TRUE(QDir().rename(moved, byHand));
    const int endedBefore = runsEnded;
    controller->statusItemMgr()->backUpNowItem()->trigger();
    ASSERT_TRUE(waitForRunEnd(endedBefore));
    {
        const auto moc = engine->masterStore().newMoc();
        const TDWAccount::Ptr account = TDWAccount::byUsername(Address, *moc, nullptr);
        const qint32 status = controller->statusMgr()->statusForAccount(account, QStringLiteral("docs"), *moc);
        EXPECT_EQ(status, TDWStatusMgr::BackupDirMissing);
        EXPECT_EQ(controller->statusMgr()->labelForStatus(status, account, engine->serviceTable().serviceConfig(QStringLiteral("docs"))),
                  QStringLiteral("Backup directory not found."));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->linkToDifferentDirectoryButton()->isHidden(); }, RunTimeoutMs));
    EXPECT_FALSE(QFileInfo::exists(moved));

    // Linked to where it went: the run the link asks for writes nothing new.
    const QMap<QString, qint64> revisions = revisionCounts();
    const QMap<QString, FileState> files = filesUnder(byHand);
    const int endedBeforeLink = runsEnded;
    answerPanel(QStringLiteral("linkBackupsPanel"), byHand);
    pane->linkToDifferentDirectoryButton()->click();
    EXPECT_EQ(TDWFileMgr::altBackupLocation(), byHand);
    ASSERT_TRUE(waitForRunEnd(endedBeforeLink));
    expectBackedUp();
    EXPECT_EQ(revisionCounts(), revisions);
    EXPECT_TRUE(changedFiles(files, filesUnder(byHand), byHand).isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->linkToDifferentDirectoryButton()->isHidden(); }, RunTimeoutMs));

    // Lost for good (gone by hand again), then started anew: every backed-up
    // revision marked missing (read by the sqlite3 shell before the run the
    // marking asks for), then downloaded again from the servers into the
    // default folder.
    ASSERT_TRUE(QDir(byHand).removeRecursively());
    const int endedBeforeLoss = runsEnded;
    controller->statusItemMgr()->backUpNowItem()->trigger();
    ASSERT_TRUE(waitForRunEnd(endedBeforeLoss));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->startNewDirectoryButton()->isHidden(); }, RunTimeoutMs));
    const qint64 backedUp = revisionsByStatus().value(3);
    ASSERT_GT(backedUp, 400);
    std::optional<QMap<qint64, qint64>> marked;
    const auto allMissing = TDWNotificationCenter::defaultCenter().addObserver(TDWNotifications::AllMissing, [&](const TDWNotification &) {
        marked = revisionsByStatus();
    });
    const int endedBeforeNew = runsEnded;
    whenShown(QStringLiteral("startNewDirectoryAlert"), [](QWidget *alert) {
        auto *box = qobject_cast<QMessageBox *>(alert);
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("Create new backups directory?"));
        box->button(QMessageBox::Ok)->click();
    });
    pane->startNewDirectoryButton()->click();
    EXPECT_TRUE(TDWFileMgr::altBackupLocation().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return marked.has_value(); }, RunTimeoutMs));
    TDWNotificationCenter::defaultCenter().removeObserver(allMissing);
    EXPECT_EQ(marked->value(3), 0);
    EXPECT_EQ(marked->value(4), backedUp);
    ASSERT_TRUE(waitForRunEnd(endedBeforeNew));
    expectBackedUp();
    EXPECT_EQ(mailVerdict().value(QStringLiteral("files")).toInt(), 400);
    for (const ExpectedFile &expected : expectedServiceFiles(QDir(s_servers->folder()).filePath(QStringLiteral("sample"))))
        EXPECT_TRUE(QFileInfo::exists(QDir(standard).filePath(expected.path))) << expected.path.toStdString();
}
