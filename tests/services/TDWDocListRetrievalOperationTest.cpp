// The item list retrieval over the fake Google server, made by name through
// the program's registration: full and incremental Drive runs over scripted
// changes, the endpoints of each service, page files, failures that must
// never pass for a complete list, and the curl method.
#include "ListRetrievalFixture.h"

#include "dataobjects/TDWAccount.h"
#include "dataobjects/TDWAccountServiceSetting.h"
#include "dataobjects/TDWBackupIteration.h"
#include "platform/foundation/TDWUserDefaults.h"
#include "platform/foundation/TDWOperationQueue.h"
#include "agent/TDWApiBackupOperation.h"
#include "agent/TDWListRetrievalOperation.h"
#include "common/TDWFileMgr.h"
#include "common/TDWServiceTable.h"
#include "platform/foundation/TDWPropertyList.h"
#include "platform/foundation/TDWResources.h"
#include "platform/json/TDWJsonReader.h"

#include "TestSupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <optional>

using namespace listtest;

namespace {

const QString Docs = QStringLiteral("docs");
const QString Files = QStringLiteral("/drive/v2/files");
const QString Changes = QStringLiteral("/drive/v2/changes");
const QString About = QStringLiteral("/drive/v2/about");

QJsonObject scenarioFromFile()
{
    QFile file(tdwtest::sourcePath(QStringLiteral("tests/services/fixtures/list-runs.json")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TDWDocListRetrievalOperationTest : public ListRetrievalTest
{
protected:
    static void SetUpTestSuite() { startFake(scenarioFromFile()); }
    static void TearDownTestSuite() { stopFake(); }

    // An item the store already holds, with its latest revision seen long ago.
    void seedItem(const QString &service, const QString &docId, const QString &docType = QStringLiteral("file"))
    {
        const TDWPersistentStorePtr itemStore = store(service);
        const TDWDoc::Ptr doc = TDWDoc::newWithMoc(*stack.moc, itemStore);
        doc->setAccountUsername(User);
        doc->setService(service);
        doc->setDocId(docId);
        doc->setDocType(docType);
        const TDWDocRev::Ptr rev = TDWDocRev::newWithMoc(*stack.moc, itemStore);
        rev->setDoc(doc);
        rev->setTitle(docId);
        rev->setLatest(true);
        rev->setFirstSeenDate(dotest::at(1));
        rev->setLastSeenDate(dotest::at(1));
        TDWError error;
        ASSERT_TRUE(stack.moc->save(&error)) << error.description().toStdString();
        stack.moc->reset();
    }

    // Runs a Drive listing; the spreadsheet "Budget" ("s1") must come out of it
    // with a folder of its own, named apart from the name a stored item holds.
    void expectBudgetFolderNamedApart()
    {
        EXPECT_TRUE(run(Docs).succeeded) << log.join(u'\n').toStdString();
        TDWError error;
        const TDWDoc::Ptr budget = TDWDoc::byDocId(QStringLiteral("s1"), store(Docs), *stack.moc, &error);
        ASSERT_TRUE(budget);
        EXPECT_FALSE(budget->dirPath().isEmpty());
        EXPECT_NE(budget->dirPath().section(u'/', -1).toLower(), QStringLiteral("budget")) << budget->dirPath().toStdString();
        stack.moc->reset();
    }

    // Makes the next Drive run an incremental one from that change id, as a
    // successful earlier run would have left it, with the counters given.
    void recordEarlierRun(const QString &lastChangeId, qint64 pending = 0)
    {
        const TDWManagedObjectID earlier = newIteration(dotest::at(2));
        TDWError error;
        const TDWAccount::Ptr account = TDWAccount::byUsername(User, *stack.moc, &error);
        ASSERT_TRUE(account);
        const auto setting = account->settingForService(Docs);
        setting->setLastListIteration(std::dynamic_pointer_cast<TDWBackupIteration>(stack.moc->existingObjectWithID(earlier, &error)));
        setting->setNumDownloadsPending(pending);
        ASSERT_TRUE(stack.moc->save(&error));
        stack.moc->reset();
        setDataProperty(Docs, QStringLiteral("lastChangeId"), lastChangeId);
    }

    bool hasLastListIteration(const QString &service)
    {
        TDWError error;
        const TDWAccount::Ptr account = TDWAccount::byUsername(User, *stack.moc, &error);
        const bool has = account && account->lastListIterationForService(service);
        stack.moc->reset();
        return has;
    }

    // The page files of every run of the service, as "<run folder>/<file>".
    QStringList pageFiles(const QString &service)
    {
        QStringList found;
        const QDir account(pageFolder(service));
        for (const QString &run : account.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            for (const QString &file : QDir(account.filePath(run)).entryList(QDir::Files, QDir::Name))
                found << run + u'/' + file;
        return found;
    }
    // A Docs run whose file list fails at its second page with the fault, the log cleared first.
    RunOutcome runWithSecondPageFault(QJsonObject fault)
    {
        fault.insert(QStringLiteral("path"), Files);
        fault.insert(QStringLiteral("skip"), 1);
        fake().addFault(fault);
        log.clear();
        return run(Docs);
    }
};

TEST_F(TDWDocListRetrievalOperationTest, DriveFullRunThenIncrementalRunsOverScriptedChanges)
{
    addAccount({Docs});
    const RunOutcome first = run(Docs);
    ASSERT_TRUE(first.finished);
    EXPECT_TRUE(first.succeeded) << log.join(u'\n').toStdString();
    EXPECT_EQ(queries(About).size(), 1);
    const QStringList pages = queries(Files);
    ASSERT_EQ(pages.size(), 3);
    EXPECT_TRUE(pages[0].contains(QStringLiteral("q=trashed%3Dfalse"))) << pages[0].toStdString();
    EXPECT_TRUE(queries(Changes).isEmpty());
    EXPECT_EQ(items(Docs), (QMap<QString, bool>{{"fo", false}, {"f1", false}, {"d1", false}, {"s1", false}, {"t1", false}}));
    EXPECT_EQ(dataProperty(Docs, QStringLiteral("lastChangeId")), QStringLiteral("1005"));
    EXPECT_EQ(dataProperty(Docs, QStringLiteral("lastLimited")), QStringLiteral("0"));
    EXPECT_TRUE(hasLastListIteration(Docs));
    // One folder for the run, its pages numbered from 1 with the parser's suffix.
    const QStringList files = pageFiles(Docs);
    ASSERT_EQ(files.size(), 3);
    EXPECT_TRUE(files[0].endsWith(QStringLiteral("/list1.json")));
    EXPECT_TRUE(files[2].endsWith(QStringLiteral("/list3.json")));
    EXPECT_EQ(files[0].section(u'/', 0, 0), files[2].section(u'/', 0, 0));
    // Each file holds its own page as it came, all on disk once the run has ended.
    QSet<QByteArray> kept;
    for (const QString &file : files) {
        QFile page(QDir(pageFolder(Docs)).filePath(file));
        ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << file.toStdString();
        const QByteArray bytes = page.readAll();
        EXPECT_TRUE(bytes.contains("\"drive#fileList\"")) << file.toStdString();
        kept.insert(bytes);
    }
    EXPECT_EQ(kept.size(), files.size());

    // Added, changed, moved and deleted: the change feed from the next change id.
    ASSERT_EQ(fake().nextRun(), 1);
    fake().clearRequests();
    EXPECT_TRUE(run(Docs).succeeded) << log.join(u'\n').toStdString();
    EXPECT_TRUE(queries(About).isEmpty());
    EXPECT_TRUE(queries(Files).isEmpty());
    ASSERT_FALSE(queries(Changes).isEmpty());
    EXPECT_TRUE(queries(Changes)[0].contains(QStringLiteral("startChangeId=1006"))) << queries(Changes)[0].toStdString();
    // Items absent from the change feed are not taken as deleted.
    EXPECT_EQ(items(Docs), (QMap<QString, bool>{{"fo", false}, {"f1", false}, {"d1", false}, {"s1", false}, {"t1", true}, {"n1", false}}));
    EXPECT_EQ(dataProperty(Docs, QStringLiteral("lastChangeId")), QStringLiteral("1009"));

    // A trashed file, then a deleted file that comes back.
    ASSERT_EQ(fake().nextRun(), 2);
    EXPECT_TRUE(run(Docs).succeeded);
    EXPECT_EQ(dataProperty(Docs, QStringLiteral("lastChangeId")), QStringLiteral("1010"));
    ASSERT_EQ(fake().nextRun(), 3);
    EXPECT_TRUE(run(Docs).succeeded);
    EXPECT_FALSE(items(Docs).value(QStringLiteral("t1"), true));
    EXPECT_EQ(dataProperty(Docs, QStringLiteral("lastChangeId")), QStringLiteral("1011"));
}

TEST_F(TDWDocListRetrievalOperationTest, DownloadsLeftBehindOrAnotherLimitForceAFullRun)
{
    addAccount({Docs});
    struct Row
    {
        qint64 pending;
        QString lastLimited; // null: none stored
        bool incremental;
    };
    const QList<Row> rows{{0, {}, true}, {0, QStringLiteral("0"), true}, {1, {}, false}, {0, QStringLiteral("1"), false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << "pending " << row.pending << ", lastLimited " << row.lastLimited.toStdString());
        recordEarlierRun(QStringLiteral("5000"), row.pending);
        if (row.lastLimited.isNull())
            setDataProperty(Docs, QStringLiteral("lastLimited"), {});
        else
            setDataProperty(Docs, QStringLiteral("lastLimited"), row.lastLimited);
        fake().clearRequests();
        EXPECT_TRUE(run(Docs).finished);
        if (row.incremental) {
            EXPECT_TRUE(queries(About).isEmpty());
            ASSERT_EQ(queries(Changes).size(), 1);
            EXPECT_TRUE(queries(Changes)[0].contains(QStringLiteral("startChangeId=5001")));
        } else {
            EXPECT_EQ(queries(About).size(), 1);
            EXPECT_TRUE(queries(Changes).isEmpty());
            EXPECT_FALSE(queries(Files).isEmpty());
        }
    }
}

TEST_F(TDWDocListRetrievalOperationTest, LimitedDriveListsOnlyGoogleTypesAndDropsTheOthers)
{
    addAccount({Docs}, true);
    seedItem(Docs, QStringLiteral("old-pdf"), QStringLiteral("file"));
    EXPECT_TRUE(run(Docs).succeeded) << log.join(u'\n').toStdString();
    const QStringList pages = queries(Files);
    ASSERT_FALSE(pages.isEmpty());
    EXPECT_TRUE(pages[0].contains(QStringLiteral("q=trashed%3Dfalse%20and%20%28mimeType%20%3D%20%27application%2Fvnd.google-apps.folder%27%20or%20"
                                                 "mimeType%20%3D%20%27application%2Fvnd.google-apps.document%27%20or%20")))
        << pages[0].toStdString();
    EXPECT_TRUE(pages[0].contains(QStringLiteral("%27application%2Fvnd.google-apps.spreadsheet%27%29"))) << pages[0].toStdString();
    // The fake honours the query: the folder, the document and the spreadsheet;
    // the item of another type that the store held is removed by the full run.
    EXPECT_EQ(items(Docs), (QMap<QString, bool>{{"fo", false}, {"d1", false}, {"s1", false}}));
    EXPECT_EQ(dataProperty(Docs, QStringLiteral("lastLimited")), QStringLiteral("1"));
}

TEST_F(TDWDocListRetrievalOperationTest, AFailedOrUnreadablePageFailsTheRunAndMarksNothingDeleted)
{
    addAccount({Docs});
    struct Row
    {
        const char *name;
        QJsonObject fault; // on the second page of the file list
        QString message;
        bool pageKept;
    };
    const QList<Row> rows{
        // The body follows the status on the next line (the log keeps one line per event).
        {"500", {{"status", 500}, {"body", "boom"}}, QStringLiteral("ERROR: Unexpected status code from item list: 500 boom"), false},
        {"304", {{"status", 304}}, QStringLiteral("ERROR: Unexpected status code from item list: 304"), false},
        {"not JSON", {{"body", "{not json"}, {"content_type", "application/json"}}, QStringLiteral("ERROR: Unable to parse response"), true},
        {"error page", {{"body", R"({"kind": "drive#about"})"}, {"content_type", "application/json"}}, QStringLiteral("ERROR: Unable to parse response"),
         true},
        {"cut short", {{"truncate", true}}, QStringLiteral("ERROR: Unable to parse response"), true},
    };
    seedItem(Docs, QStringLiteral("kept"));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const RunOutcome outcome = runWithSecondPageFault(row.fault);
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_TRUE(logged(row.message)) << log.join(u'\n').toStdString();
        EXPECT_FALSE(items(Docs).value(QStringLiteral("kept"), true));
        EXPECT_FALSE(hasLastListIteration(Docs));
        EXPECT_TRUE(dataProperty(Docs, QStringLiteral("lastChangeId")).isNull());
        const QStringList files = pageFiles(Docs);
        EXPECT_EQ(files.last().endsWith(QStringLiteral("/list2.json")), row.pageKept) << files.join(u' ').toStdString();
        QDir(pageFolder(Docs)).removeRecursively();
    }
}

// A page whose entries cannot be stored (here the run's iteration is gone)
// fails the run, told once, while the next page may already have been read:
// nothing is stored, marked deleted or recorded as the last listing.
TEST_F(TDWDocListRetrievalOperationTest, APageThatCannotBeStoredFailsTheRunAndMarksNothingDeleted)
{
    addAccount({Docs});
    seedItem(Docs, QStringLiteral("kept"));
    const TDWManagedObjectID iteration = newIteration();
    TDWError error;
    const TDWManagedObjectPtr gone = stack.moc->existingObjectWithID(iteration, &error);
    ASSERT_TRUE(gone);
    stack.moc->deleteObject(gone);
    ASSERT_TRUE(stack.moc->save(&error)) << error.description().toStdString();
    stack.moc->reset();
    log.clear();
    const RunOutcome outcome = runInIteration(Docs, iteration);
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(log.filter(QStringLiteral("ERROR: processEntries returned no")).size(), 1) << log.join(u'\n').toStdString();
    EXPECT_EQ(items(Docs), (QMap<QString, bool>{{"kept", false}}));
    EXPECT_FALSE(hasLastListIteration(Docs));
    EXPECT_TRUE(dataProperty(Docs, QStringLiteral("lastChangeId")).isNull());
}

// A page whose save fails (here the store refuses one of its rows) fails the
// run, told once, though the next page may be processed beside that save:
// the pages before it stay saved, nothing after it is saved, nothing is
// marked deleted or recorded as the last listing.
TEST_F(TDWDocListRetrievalOperationTest, APageWhoseSaveFailsLeavesThePagesAfterItUnsaved)
{
    addAccount({Docs});
    seedItem(Docs, QStringLiteral("kept"));
    // The second of the three pages holds s1; the refusal takes a while (a
    // long string searched), so that the third page comes and is processed
    // while the second is saved.
    ASSERT_EQ(dotest::sqlite(store(Docs)->path(), QStringLiteral("CREATE TRIGGER refuseS1 BEFORE INSERT ON Doc WHEN NEW.docId = 's1' "
                                                               "BEGIN SELECT hex(zeroblob(30000000)) LIKE '%1%'; "
                                                               "SELECT RAISE(ABORT, 'refused'); END;")),
              QString());
    log.clear();
    const RunOutcome outcome = run(Docs);
    EXPECT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(log.filter(QStringLiteral("ERROR: processEntries returned no")).size(), 1) << log.join(u'\n').toStdString();
    EXPECT_EQ(items(Docs), (QMap<QString, bool>{{"kept", false}, {"fo", false}, {"f1", false}}));
    EXPECT_FALSE(hasLastListIteration(Docs));
}

// A page that brings no answer is told once, with the request and the
// reason, never the token; every failure of a page keeps the scope the backup
// run reads to decide whether the downloads may go on.
TEST_F(TDWDocListRetrievalOperationTest, AFailedPageIsToldOnceAndKeepsTheScopeOfItsFailure)
{
    addAccount({Docs});
    struct Row
    {
        const char *name;
        QJsonObject fault; // on the second page of the file list
        TDWError::Scope scope;
        bool transport; // no HTTP answer: the one line of the transport failure
    };
    const QList<Row> rows{
        // A kept connection that closes before any answer is tried once more
        // on a new one, which the request cannot have reached: it drops twice.
        {"dropped", {{"drop", true}, {"times", 2}}, TDWError::Scope::Connection, true},
        {"broken off", {{"break_after", 40}}, TDWError::Scope::Connection, true},
        {"sign-in refused", {{"status", 401}}, TDWError::Scope::SignIn, false},
        {"not there", {{"status", 404}}, TDWError::Scope::Item, false},
        {"refused", {{"status", 403}, {"reason", "insufficientPermissions"}}, TDWError::Scope::Request, false},
        {"rate limited", {{"status", 403}, {"reason", "rateLimitExceeded"}}, TDWError::Scope::Connection, false},
        {"overloaded", {{"status", 503}}, TDWError::Scope::Connection, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const RunOutcome outcome = runWithSecondPageFault(row.fault);
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.failure.scope(), row.scope) << outcome.failure.description().toStdString();
        const QStringList lines = log.filter(QStringLiteral("ERROR: Request for item list page failed: GET https://www.googleapis.com/drive/v2/files?"));
        EXPECT_EQ(lines.size(), row.transport ? 1 : 0) << log.join(u'\n').toStdString();
        if (row.transport) {
            EXPECT_TRUE(lines.first().contains(QStringLiteral("pageToken="))) << lines.first().toStdString();
        }
        EXPECT_EQ(log.filter(QStringLiteral("Unexpected status code from item list")).size(), row.transport ? 0 : 1);
        EXPECT_TRUE(log.filter(Token).isEmpty()) << log.join(u'\n').toStdString();
    }
}

// A calendar's events refused for the sign-in fail the listing with that
// scope, so the backup run downloads nothing more; a calendar gone from the
// server fails only itself.
TEST_F(TDWDocListRetrievalOperationTest, ARefusedSignInOnACalendarsEventsReachesTheRunAndAMissingCalendarDoesNot)
{
    const QString calendar = QStringLiteral("calendar");
    const QJsonObject calendars{
        {QStringLiteral("calendars"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("cal1")}, {QStringLiteral("summary"), QStringLiteral("Work")}}}},
        {QStringLiteral("events"), QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("e1")},
                                                          {QStringLiteral("parents"), QJsonArray{QStringLiteral("cal1")}},
                                                          {QStringLiteral("summary"), QStringLiteral("Meeting")},
                                                          {QStringLiteral("start"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2026-01-05")}}},
                                                          {QStringLiteral("end"), QJsonObject{{QStringLiteral("date"), QStringLiteral("2026-01-06")}}}}}}};
    fake().control(QStringLiteral("scenario"),
                   QJsonDocument(QJsonObject{{QStringLiteral("accounts"), QJsonArray{QJsonObject{{QStringLiteral("email"), User}, {QStringLiteral("access_token"), Token}}}},
                                             {QStringLiteral("lists"), QJsonObject{{QStringLiteral("data"), QJsonObject{{User, QJsonObject{{calendar, calendars}}}}}}}}));
    addAccount({calendar});
    const struct {
        int status;
        std::optional<TDWError::Scope> scope; // none: no failure that reaches the run
    } rows[] = {{401, TDWError::Scope::SignIn}, {404, std::nullopt}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        fake().addFault({{QStringLiteral("path"), QStringLiteral("/calendar/v3/calendars/cal1/events")}, {QStringLiteral("status"), row.status}});
        const RunOutcome outcome = run(calendar);
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.failure.isNull(), !row.scope.has_value()) << outcome.failure.description().toStdString();
        if (row.scope) {
            EXPECT_EQ(outcome.failure.scope(), *row.scope);
        }
    }
}

// Task lists come with their tasks: every page, completed and hidden ones
// included, archived on the list's revision. A changed task gives its list a
// new revision while the other list keeps its own; tasks that cannot be
// fetched fail the listing with their scope and change nothing stored.
TEST_F(TDWDocListRetrievalOperationTest, TaskListsCarryTheirTasksAndAChangedTaskMakesANewRevision)
{
    const QString tasks = QStringLiteral("tasks");
    const QJsonObject data = QJsonDocument::fromJson(R"({
      "tasklists": [{"id": "L1", "title": "Home"}, {"id": "L2", "title": "Errands"}],
      "tasks": [{"id": "t1", "parents": ["L1"], "title": "Paint", "position": "1", "notes": "green"},
                {"id": "t2", "parents": ["L1"], "title": "Brushes", "parent": "t1", "position": "0"},
                {"id": "t3", "parents": ["L1"], "title": "Gutter", "position": "2", "status": "completed",
                 "completed": "2026-01-03T10:00:00.000Z", "hidden": true},
                {"id": "t4", "parents": ["L2"], "title": "Post the lease", "due": "2026-02-01T00:00:00.000Z"}]})").object();
    const QJsonArray runs = QJsonDocument::fromJson(R"([{"User@Example.com": {"tasks": {"tasks": {
      "change": [{"id": "t4", "status": "completed", "completed": "2026-01-20T10:00:00.000Z"}]}}}}])").array();
    fake().control(QStringLiteral("scenario"),
                   QJsonDocument(QJsonObject{{QStringLiteral("accounts"), QJsonArray{QJsonObject{{QStringLiteral("email"), User}, {QStringLiteral("access_token"), Token}}}},
                                             {QStringLiteral("lists"), QJsonObject{{QStringLiteral("page_size"), 2},
                                                                                   {QStringLiteral("data"), QJsonObject{{User, QJsonObject{{tasks, data}}}}},
                                                                                   {QStringLiteral("runs"), runs}}}}));
    addAccount({tasks});
    const auto latest = [&](const QString &docId) {
        TDWError error;
        const TDWDoc::Ptr doc = TDWDoc::byDocId(docId, store(tasks), *stack.moc, &error);
        return doc ? TDWDocRev::latestForDoc(doc, QDateTime(), *stack.moc, &error) : nullptr;
    };
    const auto taskIds = [](const TDWDocRev::Ptr &rev, const QString &field = QStringLiteral("id")) {
        QStringList ids;
        for (const QVariant &task : rev->extensiblePropertyForKey(QStringLiteral("jsonDictionary")).toMap().value(QStringLiteral("items")).toList())
            ids << task.toMap().value(field).toString();
        return ids;
    };

    ASSERT_TRUE(run(tasks).succeeded) << log.join(u'\n').toStdString();
    const TDWDocRev::Ptr home = latest(QStringLiteral("L1"));
    const TDWDocRev::Ptr errands = latest(QStringLiteral("L2"));
    ASSERT_TRUE(home && errands);
    EXPECT_EQ(taskIds(home), QStringList({"t1", "t2", "t3"}));
    EXPECT_EQ(taskIds(home, QStringLiteral("parent")), QStringList({"", "t1", ""}));
    EXPECT_EQ(taskIds(errands, QStringLiteral("status")), QStringList({"needsAction"}));
    EXPECT_EQ(home->exportType(), QStringLiteral("calendar"));
    EXPECT_TRUE(home->filePath().endsWith(QStringLiteral("/Home.ics"))) << home->filePath().toStdString();
    const QStringList homeQueries = queries(QStringLiteral("/tasks/v1/lists/L1/tasks"));
    ASSERT_EQ(homeQueries.size(), 2);
    for (const QString &query : homeQueries) {
        EXPECT_TRUE(query.contains(QStringLiteral("showCompleted=true")) && query.contains(QStringLiteral("showHidden=true"))) << query.toStdString();
    }
    EXPECT_TRUE(homeQueries[1].contains(QStringLiteral("pageToken="))) << homeQueries[1].toStdString();
    const TDWManagedObjectID homeRev = home->objectID();
    const TDWManagedObjectID errandsRev = errands->objectID();
    stack.moc->reset();

    ASSERT_EQ(fake().nextRun(), 1);
    ASSERT_TRUE(run(tasks).succeeded) << log.join(u'\n').toStdString();
    EXPECT_EQ(latest(QStringLiteral("L1"))->objectID(), homeRev);
    const TDWDocRev::Ptr changed = latest(QStringLiteral("L2"));
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->objectID(), errandsRev);
    EXPECT_EQ(taskIds(changed, QStringLiteral("status")), QStringList({"completed"}));
    stack.moc->reset();

    const struct {
        int status;
        TDWError::Scope scope;
    } rows[] = {{401, TDWError::Scope::SignIn}, {404, TDWError::Scope::Item}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        fake().addFault({{QStringLiteral("path"), QStringLiteral("/tasks/v1/lists/L2/tasks")}, {QStringLiteral("status"), row.status}});
        const RunOutcome outcome = run(tasks);
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.failure.scope(), row.scope) << outcome.failure.description().toStdString();
        EXPECT_TRUE(logged(QStringLiteral("ERROR: Unable to fetch the tasks of the task list “Errands”: ")));
        EXPECT_EQ(items(tasks), (QMap<QString, bool>{{QStringLiteral("L1"), false}, {QStringLiteral("L2"), false}}));
        EXPECT_EQ(latest(QStringLiteral("L2"))->objectID(), changed->objectID());
        stack.moc->reset();
    }
}

// The newest change id comes as decimal text or a whole number; any other
// answer ends the run before a page is asked for.
TEST_F(TDWDocListRetrievalOperationTest, AnUnreadableNewestChangeIdEndsTheRunBeforeTheList)
{
    addAccount({Docs});
    const QString tooDeep = QString(TDWJsonReader::MaxDepth, u'[') + QString(TDWJsonReader::MaxDepth, u']');
    const struct
    {
        const char *body;
        QString logged;
    } rows[] = {
        {"{not json", QStringLiteral("ERROR parsing max change id response: The response is not valid JSON")},
        {R"({"largestChangeId": "1005")", QStringLiteral("ERROR parsing max change id response: The response is not valid JSON")},
        {R"(["1005"])", QStringLiteral("ERROR parsing max change id response: The response is not a JSON object.")},
        {R"({"largestChangeId": "1005", "x": %1})", QStringLiteral("ERROR parsing max change id response: The response nests deeper than")},
        {R"({"largestChangeId": 1005.5})", QStringLiteral("ERROR parsing max change id response.")},
        {R"({"largestChangeId": true})", QStringLiteral("ERROR parsing max change id response.")},
        {R"({"largestChangeId": "10x"})", QStringLiteral("ERROR parsing max change id response.")},
        {R"({})", QStringLiteral("ERROR parsing max change id response.")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.body);
        fake().addFault({{"path", About}, {"body", QString::fromUtf8(row.body).replace(QLatin1String("%1"), tooDeep)}});
        fake().clearRequests();
        log.clear();
        const RunOutcome outcome = run(Docs);
        EXPECT_TRUE(outcome.finished);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_TRUE(logged(row.logged)) << log.join(u'\n').toStdString();
        EXPECT_TRUE(queries(Files).isEmpty());
        EXPECT_TRUE(dataProperty(Docs, QStringLiteral("lastChangeId")).isNull());
    }
    // The number form (the fake's own answer has the text form).
    fake().addFault({{"path", About}, {"body", R"({"largestChangeId": 1005})"}});
    fake().clearRequests();
    EXPECT_TRUE(run(Docs).succeeded) << log.join(u'\n').toStdString();
    EXPECT_EQ(queries(About).size(), 1);
}

TEST_F(TDWDocListRetrievalOperationTest, AnEmptyListingMarksNothingDeleted)
{
    addAccount({Docs});
    seedItem(Docs, QStringLiteral("kept"));
    // A valid page of the right kind without items: Google leaves the array out.
    fake().addFault({{"path", Files}, {"body", R"({"kind": "drive#fileList", "etag": "\"e\""})"}, {"content_type", "application/json"}});
    EXPECT_TRUE(run(Docs).succeeded) << log.join(u'\n').toStdString();
    EXPECT_FALSE(items(Docs).value(QStringLiteral("kept"), true));
}

TEST_F(TDWDocListRetrievalOperationTest, AFullRunMarksWhatItDidNotSeeDeleted)
{
    addAccount({Docs});
    seedItem(Docs, QStringLiteral("gone"));
    EXPECT_TRUE(run(Docs).succeeded) << log.join(u'\n').toStdString();
    EXPECT_TRUE(items(Docs).value(QStringLiteral("gone"), false));
    EXPECT_FALSE(items(Docs).value(QStringLiteral("f1"), true));
}

// Items stored under the type labels of old have the current ones after a Drive run; other labels stay.
TEST_F(TDWDocListRetrievalOperationTest, ADriveRunGivesItemsUnderOldTypeLabelsTheCurrentOnes)
{
    addAccount({Docs});
    const QList<QPair<QString, QString>> labels{
        {"Text document", "Google Docs"}, {"Spreadsheet", "Google Sheets"}, {"Presentation", "Google Slides"},
        {"Drawings", "Google Drawing"},   {"Form", "Google Forms"},         {"Google Docs", "Google Docs"},
        {"PDF", "PDF"},
    };
    QStringList updates;
    for (qsizetype k = 0; k < labels.size(); ++k) {
        seedItem(Docs, QStringLiteral("labelled%1").arg(k));
        updates << QStringLiteral("UPDATE Doc SET docTypeLabel = '%1' WHERE docId = 'labelled%2';").arg(labels[k].first).arg(k);
    }
    ASSERT_EQ(dotest::sqlite(store(Docs)->path(), updates.join(u' ')), QString());
    ASSERT_TRUE(run(Docs).succeeded) << log.join(u'\n').toStdString();
    for (qsizetype k = 0; k < labels.size(); ++k)
        EXPECT_EQ(dotest::sqlite(store(Docs)->path(), QStringLiteral("SELECT docTypeLabel FROM Doc WHERE docId = 'labelled%1'").arg(k)),
                  labels[k].second)
            << labels[k].first.toStdString();
}

TEST_F(TDWDocListRetrievalOperationTest, AParserClassNothingRegisteredFailsTheRun)
{
    addAccount({QStringLiteral("contacts")});
    seedItem(QStringLiteral("contacts"), QStringLiteral("kept"));
    const QString original = TDWResources::path(QStringLiteral("Config"), QStringLiteral("plist"));
    QVariantMap table = TDWPropertyList::readFile(original, nullptr).toMap();
    QVariantList services = table.value(QStringLiteral("services")).toList();
    for (QVariant &entry : services) {
        QVariantMap service = entry.toMap();
        if (service.value(QStringLiteral("id")) != QLatin1String("contacts"))
            continue;
        QVariantList urls = service.value(QStringLiteral("listurls")).toList();
        QVariantMap second = urls[1].toMap();
        second.insert(QStringLiteral("parserClass"), QStringLiteral("TDWNoSuchParser"));
        urls[1] = second;
        service.insert(QStringLiteral("listurls"), urls);
        entry = service;
    }
    table.insert(QStringLiteral("services"), services);
    const QString path = tdwtest::freshDir() + QStringLiteral("/Config.plist");
    ASSERT_TRUE(TDWPropertyList::writeFile(table, path, nullptr));
    ASSERT_TRUE(stack.engine->serviceTable().load(path, nullptr));
    const RunOutcome outcome = run(QStringLiteral("contacts"));
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_TRUE(logged(QStringLiteral("ERROR: No parser"))) << log.join(u'\n').toStdString();
    // The groups were read; the contacts never were, so nothing counts as gone.
    EXPECT_FALSE(items(QStringLiteral("contacts")).value(QStringLiteral("kept"), true));
    EXPECT_FALSE(hasLastListIteration(QStringLiteral("contacts")));
}

TEST_F(TDWDocListRetrievalOperationTest, ContactsReadGroupsThenContactsPageByPage)
{
    addAccount({QStringLiteral("contacts")});
    EXPECT_TRUE(run(QStringLiteral("contacts")).succeeded) << log.join(u'\n').toStdString();
    EXPECT_EQ(queries(QStringLiteral("/m8/feeds/groups/default/full")).size(), 1);
    const QStringList contacts = queries(QStringLiteral("/m8/feeds/contacts/default/full"));
    ASSERT_EQ(contacts.size(), 2);
    EXPECT_TRUE(contacts[1].contains(QStringLiteral("start-index=3"))) << contacts[1].toStdString();
    for (const QJsonValue &request : fake().requestsTo(QStringLiteral("/m8/feeds/contacts/default/full")))
        EXPECT_EQ(request.toObject().value(QStringLiteral("headers")).toObject().value(QStringLiteral("gdata-version")).toString(),
                  QStringLiteral("3.0"));
    // Pages of all endpoints share one numbering: the groups, then two of contacts.
    EXPECT_EQ(QDir(pageFolder(QStringLiteral("contacts"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
}

TEST_F(TDWDocListRetrievalOperationTest, ReaderFollowsTheContinuationOnTheConfiguredUrl)
{
    addAccount({QStringLiteral("reader")});
    EXPECT_TRUE(run(QStringLiteral("reader")).succeeded) << log.join(u'\n').toStdString();
    const QStringList starred = queries(QStringLiteral("/reader/atom/user/-/state/com.google/starred"));
    ASSERT_EQ(starred.size(), 2);
    EXPECT_TRUE(starred[1].startsWith(QStringLiteral("n=1000&c="))) << starred[1].toStdString();
    EXPECT_EQ(queries(QStringLiteral("/reader/api/0/tag/list")).size(), 1);
    EXPECT_EQ(queries(QStringLiteral("/reader/atom/user/-/state/com.google/like")).size(), 1);
}

TEST_F(TDWDocListRetrievalOperationTest, PicasaPagesAlbumsThenEachAlbumsPhotos)
{
    addAccount({QStringLiteral("picasaweb")});
    EXPECT_TRUE(run(QStringLiteral("picasaweb")).succeeded) << log.join(u'\n').toStdString();
    EXPECT_EQ(queries(QStringLiteral("/data/feed/api/user/default")).size(), 2);
    EXPECT_EQ(queries(QStringLiteral("/data/feed/api/user/default/albumid/100")).size(), 2);
    // A photo's id names its album.
    EXPECT_EQ(QStringList(items(QStringLiteral("picasaweb")).keys()),
              QStringList({"100", "100/photoid/200", "100/photoid/201", "100/photoid/202", "101", "102"}));
    EXPECT_EQ(queries(QStringLiteral("/data/feed/api/user/default/albumid/102")).size(), 1);
}

TEST_F(TDWDocListRetrievalOperationTest, TheCurlMethodKeepsTheTokenOffItsCommandLine)
{
    addAccount({Docs});
    stack.engine->defaults().setBool(true, QStringLiteral("altRetrievalMethod"));
    // The first page waits, so that the running curl can be looked at.
    fake().addFault({{"path", Files}, {"stall", 1.5}, {"status", 503}});
    const TDWManagedObjectID iteration = newIteration();
    std::shared_ptr<TDWOperation> retrieval(
        stack.engine->part<TDWListRetrievalClasses>().create(TDWApiBackupOperation::ListRetrievalClass, *stack.engine, User, Docs, iteration, nullptr));
    ASSERT_TRUE(retrieval);
    TDWOperationQueue queue;
    queue.addOperation(retrieval);
    bool sawCurl = false;
    bool sawToken = false;
    tdwtest::waitUntil([&] {
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = cmdline.readAll();
            sawCurl = sawCurl || text.startsWith("/usr/bin/curl");
            sawToken = sawToken || (text.contains(Token.toUtf8()) && text.startsWith("/usr/bin/curl"));
        }
        return retrieval->isFinished();
    }, std::chrono::seconds(30));
    EXPECT_TRUE(sawCurl);
    EXPECT_FALSE(sawToken);
    // curl's -f turns the 503 into a failed page; the header reached the server.
    EXPECT_TRUE(logged(QStringLiteral("ERROR: Unexpected status code from item list: -1")));
    const QJsonArray requests = fake().requestsTo(Files);
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests[0].toObject().value(QStringLiteral("headers")).toObject().value(QStringLiteral("authorization")).toString(),
              QStringLiteral("Bearer ") + Token);
}

TEST_F(TDWDocListRetrievalOperationTest, TheCurlMethodReadsAWholeListing)
{
    addAccount({Docs});
    stack.engine->defaults().setBool(true, QStringLiteral("altRetrievalMethod"));
    EXPECT_TRUE(run(Docs).succeeded) << log.join(u'\n').toStdString();
    EXPECT_EQ(queries(Files).size(), 3);
    EXPECT_EQ(items(Docs).size(), 5);
}

// A new item's folder never takes a name a stored item holds, even one whose
// folder is not on disk: the names in use are read before a page with a new item is stored.
TEST_F(TDWDocListRetrievalOperationTest, ANewItemsFolderTakesNoNameAStoredItemHolds)
{
    addAccount({Docs});
    seedItem(Docs, QStringLiteral("older"));
    TDWError error;
    const TDWDoc::Ptr older = TDWDoc::byDocId(QStringLiteral("older"), store(Docs), *stack.moc, &error);
    ASSERT_TRUE(older);
    const TDWAccount::Ptr account = TDWAccount::byUsername(User, *stack.moc, &error);
    ASSERT_TRUE(account);
    older->setDirPath(account->dirPath() + QStringLiteral("/Budget"));
    ASSERT_TRUE(stack.moc->save(&error)) << error.description().toStdString();
    stack.moc->reset();

    expectBudgetFolderNamedApart();
}

// Pages whose rows describe every entry are stored without the names in use;
// a later page with a new item still names its folder apart from them.
TEST_F(TDWDocListRetrievalOperationTest, ANewItemOnALaterPageTakesNoNameAStoredItemHolds)
{
    addAccount({Docs});
    ASSERT_TRUE(run(Docs).succeeded) << log.join(u'\n').toStdString();
    TDWError error;
    const TDWAccount::Ptr account = TDWAccount::byUsername(User, *stack.moc, &error);
    ASSERT_TRUE(account);
    // The second page's spreadsheet comes again as a new item; the last page's item holds its name.
    const TDWDoc::Ptr budget = TDWDoc::byDocId(QStringLiteral("s1"), store(Docs), *stack.moc, &error);
    const TDWDoc::Ptr todo = TDWDoc::byDocId(QStringLiteral("t1"), store(Docs), *stack.moc, &error);
    ASSERT_TRUE(budget && todo);
    // Only the stored row holds the name then: its folder is not on disk either.
    ASSERT_TRUE(QDir(QDir(TDWFileMgr::backedUpItemsPathForService(Docs)).filePath(budget->dirPath())).removeRecursively());
    stack.moc->deleteObject(budget);
    todo->setDirPath(account->dirPath() + QStringLiteral("/Budget"));
    ASSERT_TRUE(stack.moc->save(&error)) << error.description().toStdString();
    stack.moc->reset();
    setDataProperty(Docs, QStringLiteral("lastChangeId"), QString()); // a full listing again

    expectBudgetFolderNamedApart();
}

// A folder no saved row names can only be left by a listing that stopped
// between making it and saving its row: the next listing looks for such
// folders only after one that did not record its end, not after every run.
TEST_F(TDWDocListRetrievalOperationTest, FoldersNoRowNamesAreRemovedAfterAListingThatDidNotFinish)
{
    addAccount({Docs});
    const QString Unfinished = QStringLiteral("listingUnfinished");
    EXPECT_FALSE(runWithSecondPageFault({{"status", 500}, {"body", "boom"}}).succeeded);
    EXPECT_EQ(dataProperty(Docs, Unfinished), QStringLiteral("1"));
    TDWError error;
    const TDWAccount::Ptr account = TDWAccount::byUsername(User, *stack.moc, &error);
    ASSERT_TRUE(account);
    const QDir accountFolder(QDir(TDWFileMgr::backedUpItemsPathForService(Docs)).filePath(account->dirPath()));
    stack.moc->reset();
    ASSERT_TRUE(QDir().mkpath(accountFolder.filePath(QStringLiteral("Left by the stopped run/1"))));

    EXPECT_TRUE(run(Docs).succeeded) << log.join(u'\n').toStdString();
    EXPECT_FALSE(accountFolder.exists(QStringLiteral("Left by the stopped run")));
    EXPECT_FALSE(accountFolder.entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(dataProperty(Docs, Unfinished), QStringLiteral("0"));

    // After a listing that finished, its folders are not walked again.
    ASSERT_TRUE(QDir().mkpath(accountFolder.filePath(QStringLiteral("Not from a listing"))));
    ASSERT_EQ(fake().nextRun(), 1);
    EXPECT_TRUE(run(Docs).succeeded) << log.join(u'\n').toStdString();
    EXPECT_TRUE(accountFolder.exists(QStringLiteral("Not from a listing")));
    EXPECT_EQ(dataProperty(Docs, Unfinished), QStringLiteral("0"));
}

TEST_F(TDWDocListRetrievalOperationTest, NoTemporaryFolderOutlivesTheOperationWhetherItRanOrNot)
{
    addAccount({Docs});
    // A temporary folder of this test's own: other programs make and remove such folders in the shared one.
    const QString temporary = tdwtest::freshDir();
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temporary));
    const auto restore = qScopeGuard([&] { previous.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", previous); });
    ASSERT_EQ(QDir::tempPath(), QDir(temporary).canonicalPath());
    const auto temporaryFolders = [&] {
        return QDir(temporary).entryList({QStringLiteral("tidewell.*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    };
    const QStringList before = temporaryFolders();
    ASSERT_TRUE(before.isEmpty());
    {
        const std::unique_ptr<TDWListRetrievalOperation> dropped = stack.engine->part<TDWListRetrievalClasses>().create(
            TDWApiBackupOperation::ListRetrievalClass, *stack.engine, User, Docs, newIteration(), nullptr);
        ASSERT_TRUE(dropped);
        EXPECT_EQ(temporaryFolders().size(), before.size() + 1);
    }
    EXPECT_EQ(temporaryFolders(), before);
    EXPECT_TRUE(run(Docs).succeeded);
    EXPECT_EQ(temporaryFolders(), before);
}
