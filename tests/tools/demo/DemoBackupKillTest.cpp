// A follow-up backup of the demo's sample account, killed with SIGKILL at a
// durable write (a store save or a safe-file commit, by the program's own
// kill point) and started again, ends as an uninterrupted one: the same
// items and revisions in the stores, the same folders and files with the same
// bytes in the backup folder, so no "X-1" name, no revision numbered past an
// orphan and no orphan file. The first backup is made once through the first
// run; every follow-up runs in a child process (this program, filtered to
// ChildRun) on a copy of the program's folders, against servers that changed
// since: mail added, flagged and deleted, a Drive file changed and renamed
// (its item folder follows the new title), added, moved to another folder and
// deleted, a Drive folder renamed, a contact, an event and a task changed.
#include "DemoAppFixture.h"
#include "FolderCopy.h"
#include "KillRunner.h"
#include "TestEngineContext.h"
#include "TestSupport.h"

#include "accounts/TDWCredential.h"
#include "accounts/TDWKeychainMgr.h"
#include "agent/TDWBackupScheduler.h"
#include "app/TDWProgram.h"
#include "common/TDWFileMgr.h"
#include "common/TDWFileUpkeep.h"
#include "dataobjects/TDWMasterStore.h"
#include "platform/store/TDWSqliteConnection.h"
#include "ui/statusmenu/TDWStatusItemMgr.h"

#include <QAction>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdio>
#include <future>

using demotest::DemoAppFixture;
using demotest::DemoServers;
using demotest::RunTimeoutMs;

namespace {

// The child's copy of the program's folders, one sub-folder per variable.
const char *RootVariable = "TDW_DEMO_KILL_ROOT";
// Every how many writes a kill is tried (1, the default: at every one).
const char *StrideVariable = "TDW_DEMO_KILL_STRIDE";
// The folders the program keeps its settings, data, secrets and backups in.
const QStringList FolderVariables = {QStringLiteral("HOME"), QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_DATA_HOME"),
                                     QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("XDG_STATE_HOME")};

// The rows the comparison reads from each store, one query each, its columns joined with "|" (null as nothing).
const QStringList StateQueries = {
    QStringLiteral("SELECT 'item', docId, docType, deleted, dirPath FROM Doc ORDER BY docId"),
    QStringLiteral("SELECT 'revision', d.docId, r.dirPath, r.filePath, r.title, r.etag, r.exportStatus, r.latest "
                   "FROM DocRev r JOIN Doc d ON r.doc = d.pk ORDER BY 2, 3, 4, 6"),
    QStringLiteral("SELECT 'link', c.docId, p.docId, l.assocCurrent, l.obsoletedDate IS NULL "
                   "FROM DocParent l JOIN Doc c ON l.doc = c.pk JOIN Doc p ON l.parentDoc = p.pk ORDER BY 2, 3, 4, 5"),
};

// What a run left that the comparison looks at, a line each: the backup
// folder's folders and files (with their bytes' digest), and every item,
// revision and parent link of the account's stores (without dates and row numbers).
QStringList stateOf(const QString &root, const QString &dataRelative, const QString &backupsRelative)
{
    QStringList lines;
    const QDir backups(QDir(root).filePath(QStringLiteral("XDG_DATA_HOME/") + backupsRelative));
    QDirIterator it(backups.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = backups.relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            lines << QStringLiteral("folder ") + relative;
            continue;
        }
        QFile file(path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        lines << QStringLiteral("file %1 %2 %3").arg(relative).arg(bytes.size()).arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()));
    }
    const QDir stores(QDir(root).filePath(QStringLiteral("XDG_DATA_HOME/") + dataRelative + QStringLiteral("/Auxiliary Stores")));
    for (const QString &name : stores.entryList({QStringLiteral("*.sqlite3")}, QDir::Files, QDir::Name)) {
        TDWError error;
        const std::unique_ptr<TDWSqliteConnection> store = TDWSqliteConnection::open(stores.filePath(name), {}, &error);
        EXPECT_TRUE(store) << error.description().toStdString();
        for (const QString &sql : store ? StateQueries : QStringList()) {
            TDWSqliteStatement query = store->prepare(sql, &error);
            EXPECT_TRUE(query.isValid()) << error.description().toStdString();
            TDWSqliteStatement::StepResult step = TDWSqliteStatement::Failed;
            while (query.isValid() && (step = query.step(&error)) == TDWSqliteStatement::Row) {
                QStringList columns;
                for (int column = 0; column < query.columnCount(); ++column)
                    columns << query.textAt(column);
                lines << name + QLatin1Char(' ') + columns.join(QLatin1Char('|'));
            }
            EXPECT_EQ(step, TDWSqliteStatement::Done) << name.toStdString() << ": " << error.description().toStdString();
        }
    }
    // A message file's name holds the time it was written and a unique part: those may differ.
    static const QRegularExpression writtenAt(QStringLiteral("_[0-9.]+_([0-9]+-[0-9]+)_[0-9A-F-]{36}\\.emlx"));
    lines.replaceInStrings(writtenAt, QStringLiteral("_(written)_\\1_(unique).emlx"));
    lines.sort();
    return lines;
}

// The lines of one state that the other lacks, for a failure's message.
std::string difference(const QStringList &expected, const QStringList &found)
{
    const QSet<QString> want(expected.cbegin(), expected.cend());
    const QSet<QString> got(found.cbegin(), found.cend());
    QStringList lines;
    for (const QString &line : want - got)
        lines << QStringLiteral("missing: ") + line;
    for (const QString &line : got - want)
        lines << QStringLiteral("extra:   ") + line;
    lines.sort();
    return lines.mid(0, 40).join(u'\n').toStdString();
}

using tdwtest::ChildRun;

// Whether the child's follow-up came to its end and reported its writes.
bool finished(const ChildRun &run)
{
    return run.writes >= 0;
}

class DemoBackupKillTest : public DemoAppFixture
{
protected:
    static QString childRoot() { return qEnvironmentVariable(RootVariable); }

    // A child inherits the servers of its parent, whose environment it has.
    static void SetUpTestSuite()
    {
        if (childRoot().isEmpty())
            DemoAppFixture::SetUpTestSuite();
    }

    void SetUp() override
    {
        if (childRoot().isEmpty()) {
            DemoAppFixture::SetUp();
            return;
        }
        // The copy of the parent's folders, which the program finds as its own.
        for (const QString &variable : FolderVariables)
            qputenv(variable.toLatin1().constData(), QFile::encodeName(QDir(childRoot()).filePath(variable)));
        TDWFileMgr::reset();
        countRunEnds();
    }

    // One follow-up backup in a child process on the folders in `root`, killed just before write `killAt` (0: never).
    static ChildRun runChild(const QString &root, int killAt)
    {
        return tdwtest::KillRunner::thisProgram(QStringLiteral("DemoBackupKillTest.ChildRun"))
            .set(QString::fromLatin1(RootVariable), root)
            .forwardErrors()
            .limit(std::chrono::milliseconds(RunTimeoutMs + 60000))
            .run(killAt);
    }

    // The program's folders, as this process's environment names them, copied into `root`.
    static bool copyProgramFolders(const QString &root)
    {
        for (const QString &variable : FolderVariables)
            if (!tdwtest::copyFolder(qEnvironmentVariable(variable.toLatin1().constData()), QDir(root).filePath(variable)))
                return false;
        return true;
    }

    // Changes on both servers since the first backup. The fake Google server
    // is loaded again with the sample and a run of changes, keeping the
    // tokens the program signed in with; unchanged items keep their etags.
    void changeServers(const std::shared_ptr<TDWCredential> &credential)
    {
        ASSERT_TRUE(s_servers->reloadGoogleSample(QJsonArray{QJsonDocument::fromJson(R"({"demo@example.com": {
          "docs": {"files": {
            "change": [{"id": "doc-plan", "title": "Planting plan 2027", "content": "Planting plan\r\nBeans in May, kale in August.\n"},
                       {"id": "fo-garden", "title": "Vegetable garden"}],
            "add": [{"id": "txt-seeds", "title": "Seeds.txt", "mimeType": "text/plain", "parents": ["root"], "content": "beans, kale\n"}],
            "move": [{"id": "img-shed", "parents": ["fo-projects"]}],
            "delete": ["pdf-lease"]}},
          "contacts": {"contacts": {"change": [{"id": "c-bo", "email": "bo@sample.example"}]}},
          "calendar": {"events": {
            "change": [{"id": "ev-call", "summary": "Call with Bo, moved"}],
            "add": [{"id": "ev-seeds", "parents": ["demo@example.com"], "summary": "Seed swap",
                     "start": {"dateTime": "2026-03-01T10:00:00Z"}, "end": {"dateTime": "2026-03-01T11:00:00Z"}}]}},
          "tasks": {"tasks": {"change": [{"id": "t-post", "status": "completed", "completed": "2026-01-20T10:00:00.000Z"}]}}
        }})").object()},
                                                credential->accessToken(), credential->refreshToken()));
        ASSERT_TRUE(s_servers->postGoogleControl(QStringLiteral("run"), QJsonObject()));
        // Two of All Mail's messages by their UIDs, which the generated mailbox does not start at 1.
        const QString imap = QStringLiteral("http://127.0.0.1:%1/").arg(s_servers->value(QStringLiteral("IMAP_CONTROL_PORT")));
        const QJsonArray messages = QJsonDocument::fromJson(DemoServers::post(imap, R"({"op": "messages"})").value_or(QByteArray()))
                                        .object()[QStringLiteral("result")][QStringLiteral("messages")]
                                        .toArray();
        ASSERT_GT(messages.size(), 5);
        const int flagged = messages[2].toObject()[QStringLiteral("uid")].toInt();
        const int expunged = messages[4].toObject()[QStringLiteral("uid")].toInt();
        ASSERT_TRUE(DemoServers::post(imap, QStringLiteral(R"([{"op": "add_message", "raw": "From: bo@example.net\r\nTo: demo@example.com\r\nSubject: Seeds\r\nMessage-ID: <seeds@example.net>\r\n\r\nKale or beans?\r\n",
                                                          "labels": ["\\Inbox"], "internaldate": "2026-01-21T09:00:00Z"},
                                                         {"op": "flag", "uid": %1, "add": ["\\Flagged"]},
                                                         {"op": "expunge", "uid": %2}])")
                                               .arg(flagged)
                                               .arg(expunged)
                                               .toUtf8()));
    }
};

// The child: a follow-up backup through the program's start-up and Back Up Now,
// on the folders its parent gave; prints the writes it made.
TEST_F(DemoBackupKillTest, ChildRun)
{
    if (childRoot().isEmpty())
        GTEST_SKIP() << "run as a child of FollowUpBackupKilledAtEachWriteAndRunAgainEndsAsAnUninterruptedOne";
    // What main() does before the application starts: the context made, the half-written files a killed run left go.
    engine = tdwtest::makeEngineContext();
    TDWFileUpkeep::atStartup(*engine, QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("Tidewell")),
                             QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("Tidewell")));
    makeProgramController();
    launch();
    ASSERT_TRUE(startupFinished);
    if (!controller->backupScheduler()->backupInProgress()) {
        QAction *backUpNow = controller->statusItemMgr()->backUpNowItem();
        ASSERT_TRUE(backUpNow->isEnabled());
        backUpNow->trigger();
    }
    ASSERT_TRUE(waitForRunEnd(0));
    tdwtest::reportWrites();
}

TEST_F(DemoBackupKillTest, FollowUpBackupKilledAtEachWriteAndRunAgainEndsAsAnUninterruptedOne)
{
    if (!childRoot().isEmpty())
        GTEST_SKIP();
    goThroughFirstRun();
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(waitForRunEnd(0));
    const std::shared_ptr<TDWCredential> credential = engine->keychain().credentialForUsername(DemoServers::Address);
    ASSERT_TRUE(credential && !credential->refreshToken().isEmpty());
    const QDir dataHome(qEnvironmentVariable("XDG_DATA_HOME"));
    const QString dataRelative = dataHome.relativeFilePath(TDWFileMgr::defaultDataDir());
    const QString backupsRelative = dataHome.relativeFilePath(TDWFileMgr::backedUpItemsPath());
    ASSERT_FALSE(backupsRelative.startsWith(QLatin1String("..")));
    // The program quits, as a user's would, before its folders are copied.
    TDWProgram::closeDown(controller, engine.get());
    engine.reset();
    const QString base = tdwtest::freshDir(QStringLiteral("after-first-backup"));
    ASSERT_TRUE(copyProgramFolders(base));
    changeServers(credential);
    if (HasFatalFailure())
        return;

    // The uninterrupted follow-up: the state to reach, and the writes it makes.
    const QString reference = tdwtest::freshDir(QStringLiteral("reference"));
    ASSERT_TRUE(tdwtest::copyFolder(base, reference));
    QElapsedTimer clock;
    clock.start();
    const ChildRun uninterrupted = runChild(reference, 0);
    ASSERT_TRUE(finished(uninterrupted));
    const qint64 runMs = clock.elapsed();
    const QStringList expected = stateOf(reference, dataRelative, backupsRelative);
    ASSERT_FALSE(expected == stateOf(base, dataRelative, backupsRelative)) << "the follow-up found nothing new";
    // The follow-up renamed a folder and moved an item out of it into another.
    ASSERT_EQ(expected.filter(QRegularExpression(QStringLiteral("revision\\|fo-garden\\|.*\\|Vegetable garden\\|"))).size(), 1);
    ASSERT_EQ(expected.filter(QRegularExpression(QStringLiteral("link\\|img-shed\\|fo-projects\\|1\\|1$"))).size(), 1);
    // The renamed item's folder holds both revisions under the new name, and the old name is gone.
    ASSERT_EQ(expected.filter(QRegularExpression(QStringLiteral("^folder .*/Planting plan 2027/[12]$"))).size(), 2)
        << expected.join(u'\n').toStdString();
    ASSERT_TRUE(expected.filter(QStringLiteral("/Planting plan/")).isEmpty()) << expected.join(u'\n').toStdString();
    ASSERT_GT(uninterrupted.writes, 10);

    const int stride = std::max(1, qEnvironmentVariableIntValue(StrideVariable));
    int covered = 0;
    // The folders of a point compared go while the next point runs: assigning
    // the next removal waits for this one, and so does the end of the test.
    std::future<void> removal;
    for (int n = 1; n <= uninterrupted.writes; n += stride) {
        SCOPED_TRACE(testing::Message() << "killed at write " << n << " of " << uninterrupted.writes);
        const QString round = tdwtest::freshDir(QStringLiteral("killed"));
        ASSERT_TRUE(tdwtest::copyFolder(base, round));
        const ChildRun killed = runChild(round, n);
        // A run may make a write or two fewer than the reference (the order of a few saves varies).
        if (!killed.killed) {
            EXPECT_TRUE(finished(killed));
            continue;
        }
        ++covered;
        ASSERT_TRUE(finished(runChild(round, 0)));
        const QStringList found = stateOf(round, dataRelative, backupsRelative);
        EXPECT_TRUE(found == expected) << difference(expected, found);
        removal = std::async(std::launch::async, [round] { QDir(round).removeRecursively(); });
    }
    std::printf("follow-up backup: %d of %d kill points covered (every %d), %lld ms per uninterrupted run\n", covered,
                uninterrupted.writes, stride, runMs);
    EXPECT_GE(covered, uninterrupted.writes / stride - 2);
}

} // namespace
